/*
 * Runs one server process for a whole test suite and gives each test its own connection to the
 * server's SQLite file. The suite start waits until the schema is built; the setup of each test
 * then empties the catalogue tables and resets the settings. A test writes rows over its own
 * connection, sends commands as a terminal and compares the replies in shortened form.
 */
#include "support/catalogue_server.h"

#include "protocol/record.h"

#include <QRegularExpression>

namespace zldr::test {

std::unique_ptr<ServerProcess> CatalogueServer::server_;
bool CatalogueServer::started_ = false;

namespace {

// Children before parents, so the list also reads as the order to empty them in.
const char* const kTables[] = {
    "GOODS_PRICECHECK", "DOC_LINE_SN", "GOODS_CHECK_LIFE", "GOODS_SHELF_LIFE_USER", "GOODS_SHELF_LIFE_ARCH",
    "DOC_LINE", "DOC_HEADER", "BARCODES_UNIT", "BARCODES", "GOODS_LIFE", "GOODS_WAREHOUSE", "GOODS_WAREHOUSE_RISK",
    "GOODS_SHELF_LIFE", "GOODS_ENT_RETURN", "ENT_WAREHOUSE_RETURN", "GOODS", "GOODS_GROUP", "UNITS",
    "PERSONAL_WAREHOUSE", "PERSONAL", "WAREHOUSE_CELLS", "DEV", "ENT", "WAREHOUSE", "DOC_DSCRN"};

}  // namespace

// The result is only stored here; SetUp() asserts it, so each test of a suite whose server did not
// start fails with the server log.
void CatalogueServer::SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    // "YES": the schema worker's first cycle has built every table.
    started_ = server_->start() && server_->waitListening() && server_->waitForLogLine(QStringLiteral("YES"));
}

void CatalogueServer::TearDownTestSuite() {
    if (server_) server_->terminate();
    server_.reset();
}

void CatalogueServer::SetUp() {
    // A failed assertion leaves SetUp() at once; the test body is then skipped, but TearDown()
    // still runs, with db_ null.
    ASSERT_TRUE(started_) << server_->logText().toStdString();
    db::ConnectionInfo info;
    info.engine = db::Engine::Sqlite;
    info.sqliteFile = server_->home() + QStringLiteral("/DB/TSD_DEPOT.sqlite");
    db_ = std::make_unique<db::Connection>(info);
    db_->open();
    // SQLite keeps this setting per connection, so it has to be repeated for each new one and does
    // not change the server's own.
    sql(QStringLiteral("PRAGMA foreign_keys = OFF"));
    for (const char* table : kTables) sql(QStringLiteral("delete from ") + QLatin1String(table));
    // SETTING is not in kTables: its row stays, and without this reset a value set by one test
    // would reach the next.
    settings(QStringLiteral("wardef = 0, iface = null, VER = null, VER_TEST = null"));
}

void CatalogueServer::TearDown() {
    EXPECT_TRUE(server_->running());
    db_.reset();
}

void CatalogueServer::sql(const QString& statements) {
    // The split knows nothing of quotes, so a text value in a statement must not contain ";".
    for (const QString& s : statements.split(u';', Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops only pieces of length zero; "a; " still leaves a blank one.
        if (s.trimmed().isEmpty()) continue;
        db::Statement q(*db_);
        q.setText(s);
        q.execute();
    }
}

QStringList CatalogueServer::firstRow(const QString& select) {
    db::Statement q(*db_);
    q.setText(select);
    q.open();
    QStringList values;
    if (!q.atEnd())
        for (int i = 0; i < q.fieldCount(); ++i) values << (q.field(i).isNull() ? QStringLiteral("NULL") : q.field(i).asText());
    return values;
}

// There is no where clause, so the assignments apply to every row of SETTING.
void CatalogueServer::settings(const QString& assignments) { sql(QStringLiteral("update SETTING set ") + assignments); }

QStringList CatalogueServer::exchange(const QString& command, const QStringList& requests) {
    TerminalClient client(server_->port());
    return client.exchange(command, requests);
}

CatalogueServer::ReplacedColumn::ReplacedColumn(CatalogueServer& test, const QString& table, const QString& column,
                                                const QString& expression)
    : test_(test), table_(table) {
    db::Statement q(*test.db_);
    // Ordered by cid so that the view has its columns in the table's order.
    q.setText(QStringLiteral("select name from pragma_table_info('%1') order by cid").arg(table));
    q.open();
    QStringList columns;
    for (; !q.atEnd(); q.next()) {
        const QString name = q.field(0).asText();
        // The alias keeps the column's name. For T(A, B) with B replaced by 0 the list becomes "A,
        // 0 as B".
        columns << (name == column ? QStringLiteral("%1 as %2").arg(expression, name) : name);
    }
    q.close();
    // The text goes through sql(), so expression must not contain ";". A SQLite view without
    // triggers takes no writes: rows have to be inserted before the column is replaced.
    test.sql(QStringLiteral("alter table %1 rename to %1_REAL; create view %1 as select %2 from %1_REAL")
                 .arg(table, columns.join(QStringLiteral(", "))));
}

CatalogueServer::ReplacedColumn::~ReplacedColumn() {
    // The view goes first, since it holds the name the table takes back.
    test_.sql(QStringLiteral("drop view %1; alter table %1_REAL rename to %1").arg(table_));
}

QString Brief(const QString& line) {
    // The back-reference demands the same closing tag: "<ERR_5>text</ERR_5>" becomes "<ERR_5>".
    static const QRegularExpression failure(QStringLiteral("^<((?:ERR|END)_[^>]*)>.*</\\1>$"));
    if (const auto m = failure.match(line); m.hasMatch()) return u'<' + m.captured(1) + u'>';
    auto tag = [&](const char* name) { return TagValue(line, QString::fromLatin1(name)); };
    if (line.startsWith(QLatin1String("<P>")))
        return u'P' + tag("P") + u' ' + (tag("P") == QLatin1String("3") ? tag("BARCODE") : tag("IDN"));
    if (line.startsWith(QLatin1String("<LIFE>"))) {
        QString brief = QStringLiteral("goods ") + tag("IDN");
        if (line.contains(QLatin1String("<BARCODES_UNIT_COUNT>"))) brief += QStringLiteral(" units=") + tag("BARCODES_UNIT_COUNT");
        return brief;
    }
    // Tested before the header form, because a document line has a NUMBER too.
    if (line.contains(QLatin1String("<LINENUM>"))) return QStringLiteral("line %1/%2").arg(tag("NUMBER"), tag("LINENUM"));
    if (line.contains(QLatin1String("<NUMBER>")) && line.contains(QLatin1String("<STATUS>"))) {
        QString brief = QStringLiteral("doc ") + tag("NUMBER");
        if (line.contains(QLatin1String("<WARENT_0>")))
            brief += QStringLiteral(" warent=") + tag("WARENT_0") + tag("WARENT_1") + tag("WARENT_2") + tag("WARENT_3");
        return brief;
    }
    return line;
}

QStringList Briefs(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines) out << Brief(l);
    return out;
}

}  // namespace zldr::test
