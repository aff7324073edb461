/*
 * Starts a server, opens a second connection to its SQLite file and offers helpers that insert
 * rows, read results as text and build request lines. The connection exists only while the schema
 * is known to be ready: it is opened after the worker reports "YES", dropped before a kill and
 * opened again after a later "YES". Inserts and queries pass their values as positional
 * parameters, bound in the order of the "?" marks.
 */
#include "support/document_fixture.h"

#include "support/schema_support.h"

#include <thread>

namespace zldr::test {

namespace {

void bind(db::Statement& q, const Params& params) {
    for (const QVariant& v : params) {
        // Must come first: an invalid variant would otherwise fall through to the text branch.
        // AddGoods() relies on it to store a missing ARTICUL as NULL.
        if (!v.isValid() || v.isNull()) q.addNull();
        else if (v.typeId() == QMetaType::Double) q.addDecimal(v.toDouble());
        else if (db::IsIntegerType(v.typeId())) q.addInt(v.toLongLong());
        else q.addText(v.toString());
    }
}

}  // namespace

TestDatabase::TestDatabase(const QString& home)
    : c_(std::make_unique<db::Connection>(sqliteFileInfo(home + QStringLiteral("/DB/TSD_DEPOT.sqlite")))) {
    c_->open();
}

TestDatabase::~TestDatabase() = default;

void TestDatabase::exec(const QString& sql, const Params& params) {
    db::Statement q(*c_);
    q.setText(sql);
    bind(q, params);
    q.execute();
}

QList<QStringList> TestDatabase::rows(const QString& sql, const Params& params) {
    db::Statement q(*c_);
    q.setText(sql);
    bind(q, params);
    QList<QStringList> all;
    for (q.open(); !q.atEnd(); q.next()) {
        QStringList row;
        for (int i = 0; i < q.fieldCount(); ++i) {
            const db::Field f = q.field(i);
            // NULL gets a mark of its own, so a test can tell it from an empty text.
            row << (f.isNull() ? QStringLiteral("<null>") : f.asText());
        }
        all << row;
    }
    return all;
}

QString TestDatabase::value(const QString& sql, const Params& params) {
    const QList<QStringList> r = rows(sql, params);
    return r.isEmpty() ? QStringLiteral("<none>") : r.first().value(0);
}

int TestDatabase::count(const QString& table, const QString& where, const Params& params) {
    // where is appended as it stands, so it has to bring its own keyword, as in "where IDN = ?".
    return value(QStringLiteral("select count(*) from ") + table + (where.isEmpty() ? QString() : u' ' + where), params)
        .toInt();
}

DocumentServer::DocumentServer(ServerProcess::Options options) : process_(std::move(options)) {}

bool DocumentServer::waitForSchema() {
    // The first cycle of the schema worker makes every table of the embedded database.
    if (!process_.waitForLogLine(QStringLiteral("YES"))) return false;
    db_ = std::make_unique<TestDatabase>(process_.home());
    return true;
}

// The order matters: each wait needs the step before it, and the first failure ends the chain with
// db_ still unset.
bool DocumentServer::start() { return process_.start() && process_.waitListening() && waitForSchema(); }

bool DocumentServer::killAndRestart() {
    // Releases the test's hold on the database file before the process is killed. If the restart
    // fails, db_ stays null.
    db_.reset();
    // The wait below needs one "YES" more than this: with 3 before the kill, the fourth ends it.
    // Looking for just any "YES" could be satisfied by a line of the earlier run.
    const int before = int(process_.logLines().count(QStringLiteral("YES")));
    if (!process_.killAndRestart() || !process_.waitListening()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process_.logLines().count(QStringLiteral("YES")) <= before) {
        // A process that has ended is noticed at once instead of after the full 60 seconds.
        if (std::chrono::steady_clock::now() > deadline || !process_.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    db_ = std::make_unique<TestDatabase>(process_.home());
    return true;
}

bool DocumentServer::waitForLogText(const QString& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Searches the whole log, so text written before the call counts as well.
    while (!process_.logText().contains(text)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QStringList DocumentServer::exchange(const QString& command, const QStringList& requests) const {
    TerminalClient client(process_.port());
    return client.exchange(command, requests);
}

ServerProcess::Options DemoShop() {
    ServerProcess::Options o;
    o.demoData = true;
    return o;
}

// Leaves the conversation open after the first reply, so the caller decides whether to go on or
// drop the connection. One line is read before the command and one after it; skipping either would
// shift reply to the wrong line. A missing reply becomes an empty string.
TerminalClient BeginStatus(int port, const QString& statusLine, QString& reply) {
    TerminalClient c(port);
    c.readLine();
    c.sendLine(QStringLiteral("SETDOCSTATUS_357"));
    c.readLine();
    c.sendLine(statusLine);
    reply = c.readLine().value_or(QString());
    return c;
}

QString Tags(const std::vector<std::pair<QString, QString>>& fields) {
    QString line;
    // Values are written without escaping and in the given order: A=1 and an empty B give
    // "<A>1</A><B></B>".
    for (const auto& [name, value] : fields) line += u'<' + name + u'>' + value + QStringLiteral("</") + name + u'>';
    return line;
}

namespace {

// An insert of the given columns, then the further ones.
void insertRow(TestDatabase& db, const QString& table, const std::vector<std::pair<QString, QVariant>>& first,
               const QMap<QString, QVariant>& more) {
    // The three lists grow together, so the nth mark belongs to the nth column and value. A=1 in
    // first and B=2 in more give "(A,B) values (?,?)".
    QStringList columns, marks;
    Params values;
    auto add = [&](const QString& column, const QVariant& value) {
        columns << column;
        marks << QStringLiteral("?");
        values << value;
    };
    for (const auto& [column, value] : first) add(column, value);
    for (auto it = more.begin(); it != more.end(); ++it) add(it.key(), it.value());
    db.exec(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(u','), marks.join(u',')), values);
}

}  // namespace

QString StatusLine(const QString& status, const std::vector<std::pair<QString, QString>>& fields) {
    return Tags({{QStringLiteral("STATUS"), status}}) + Tags(fields);
}

QString StoredDate(const QString& wireDate) {
    // "05.03.2024 14:07:00" becomes "2024-03-05 14:07:00", which sorts by time as text. Input in
    // another form gives an invalid date and so an empty string.
    const QDateTime d = QDateTime::fromString(wireDate, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void AddDocument(TestDatabase& db, const QString& type, const QString& date, const QString& number,
                 const QString& status, const QMap<QString, QVariant>& more) {
    // date is expected in the wire form, since it is converted here.
    insertRow(db, QStringLiteral("DOC_HEADER"),
              {{QStringLiteral("TYPE"), type},
               {QStringLiteral("DATE"), StoredDate(date)},
               {QStringLiteral("NUMBER"), number},
               {QStringLiteral("STATUS"), status}},
              more);
}

void AddGoods(TestDatabase& db, const QString& idn, const QString& articul, const QString& barcode) {
    db.exec(QStringLiteral("insert into GOODS (IDN, NAME, ARTICUL) values (?, ?, ?)"),
            {idn, QStringLiteral("Товар ") + idn, articul.isEmpty() ? QVariant() : QVariant(articul)});
    // Without a barcode no BARCODES row is made at all, rather than one with an empty value.
    if (!barcode.isEmpty()) db.exec(QStringLiteral("insert into BARCODES (IDN, BARCODE) values (?, ?)"), {idn, barcode});
}

void AddDevice(TestDatabase& db, const QString& idn, const QString& prefix, const QMap<QString, QVariant>& more) {
    // A QVariant() in more writes NULL explicitly, whereas a column left out gets its default.
    insertRow(db, QStringLiteral("DEV"), {{QStringLiteral("IDN"), idn}, {QStringLiteral("PRF"), prefix}}, more);
}

}  // namespace zldr::test
