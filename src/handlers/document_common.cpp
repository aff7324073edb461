#include "handlers/document_common.h"

#include "protocol/exchange_context.h"
#include "protocol/formats.h"

#include <QTimeZone>

namespace zldr {

namespace {

const db::Sql kDeviceExists{"select IDN from dbo.DEV where IDN = ?", "select IDN from DEV where IDN = ?"};
const db::Sql kDeviceInsert{"insert into dbo.DEV (IDN) values (?)", "insert into DEV (IDN) values (?)"};

const db::NamedSql kReadHeader(db::Sql::forBoth([](const db::Dialect& d) {
    return QStringLiteral("select STATUS, NAME, IDDEV, NAME_ASSEMBL, NAME_CANCELWORK, NAME_COMPL, NAME_OKWORK from ") +
           d.table("DOC_HEADER") + (d.sqlServer() ? QStringLiteral(" with (updlock, rowlock)") : QString()) +
           QStringLiteral(" where ") + KeyCondition(d);
}));

// The collations of the columns the status and type filters read.
const db::Sql kColumnCollations{
    "SELECT OBJECT_NAME(c.object_id) AS TABLE_NAME, c.name AS COLUMN_NAME, "
    "CAST(COLLATIONPROPERTY(c.collation_name, 'ComparisonStyle') AS int) AS COMPARISON_STYLE "
    "FROM sys.columns c "
    "WHERE (c.object_id = OBJECT_ID(N'dbo.DOC_HEADER') AND c.name IN (N'STATUS', N'TYPE')) "
    "OR (c.object_id = OBJECT_ID(N'dbo.DOC_LINE') AND c.name = N'TYPE')"};

[[noreturn]] void notA(const QString& value, const char* what) {
    throw Error::terminalInput(u'\'' + value + QStringLiteral("' is not a valid ") + QLatin1String(what));
}

}  // namespace

QString DocumentKey::dateText() const { return WireDateTimeText(date); }

QString KeyCondition(const db::Dialect& d) {
    return d.sqlServer() ? QStringLiteral("TYPE = :TYPE and DATE >= :DATE and DATE < :DATE_END and NUMBER = :NUMBER")
                         : QStringLiteral("TYPE = :TYPE and DATE = :DATE and DATE < :DATE_END and NUMBER = :NUMBER");
}

void BindKey(db::NamedStatement& statement, const DocumentKey& key) {
    BindKeyColumns(statement, key);
    statement.set(u"DATE_END", SqlValue::dateTime(key.date.addSecs(1)));
}

void BindKeyColumns(db::NamedStatement& statement, const DocumentKey& key) {
    statement.set(u"TYPE", SqlValue::text(key.type))
        .set(u"DATE", SqlValue::dateTime(key.date))
        .set(u"NUMBER", SqlValue::text(key.number));
}

DocumentKey ReadDocumentKey(const QString& line) {
    static const Tag type("TYPE"), date("DATE"), number("NUMBER");
    DocumentKey key;
    key.type = type.in(line);
    key.date = ParseTerminalDateTime(date.in(line));
    key.number = number.in(line);
    return key;
}

SqlValue TextOrNull(const QString& value) { return value.isEmpty() ? SqlValue::null() : SqlValue::text(value); }

// Blanks around the number are accepted, so " 42 " gives 42. Empty text is an error here, which is
// why IntOr and IntOrNull test for it first.
qint64 RequiredInt(const QString& value) {
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    if (!ok) notA(value, "integer value");
    return n;
}

// Emptiness is tested before trimming: a value of blanks alone does not become whenEmpty but is
// refused by RequiredInt.
SqlValue IntOr(const QString& value, qint64 whenEmpty) {
    return SqlValue::integer(value.isEmpty() ? whenEmpty : RequiredInt(value));
}

SqlValue IntOrNull(const QString& value) { return value.isEmpty() ? SqlValue::null() : SqlValue::integer(RequiredInt(value)); }

namespace {
double requiredDecimal(const QString& value) {
    bool ok = false;
    // Terminals may write the decimal comma they are sent.
    const double d = QString(value).trimmed().replace(u',', u'.').toDouble(&ok);
    if (!ok) notA(value, "floating point value");
    return d;
}
}  // namespace

SqlValue DecimalOr(const QString& value, double whenEmpty) {
    return SqlValue::decimal(value.isEmpty() ? whenEmpty : requiredDecimal(value));
}

SqlValue DecimalOrNull(const QString& value) {
    return value.isEmpty() ? SqlValue::null() : SqlValue::decimal(requiredDecimal(value));
}

// The word "null" is compared exactly, in lower case and untrimmed.
SqlValue DateOrNull(const QString& value, bool nullWord) {
    if (value.isEmpty() || (nullWord && value == QLatin1String("null"))) return SqlValue::null();
    return SqlValue::dateTime(ParseTerminalDateTime(value));
}

SqlValue RequiredDate(const QString& value) { return SqlValue::dateTime(ParseTerminalDateTime(value)); }

Tag::Tag(const char* name)
    : open_(u'<' + QString::fromLatin1(name) + u'>'), close_(QStringLiteral("</") + QString::fromLatin1(name) + u'>') {}

// In "<TYPE>AB</TYPE>" the value starts at 6 and the close tag at 8, which gives "AB". The close
// tag is searched from the start of the line, so one comparison catches both a missing close tag
// (-1) and one that precedes the value. A missing tag and an empty value look the same to the
// caller.
QString Tag::in(QStringView line) const {
    const qsizetype start = line.indexOf(open_);
    if (start < 0) return {};
    const qsizetype close = line.indexOf(close_);
    const qsizetype valueStart = start + open_.size();
    if (close < valueStart) return {};
    return line.mid(valueStart, close - valueStart).toString();
}

// kStampRework writes the COMPL columns and kStampComplete the OKWORK ones; holderText relies on
// the same pairing when it names who holds a document.
const StampGroup kStampWork{"NAME", "DT_INWROK", "USERIDN"};
const StampGroup kStampCancelWork{"NAME_CANCELWORK", "DT_CANCELWORK", "USERIDN_CANCELWORK"};
const StampGroup kStampAssembl{"NAME_ASSEMBL", "DT_ASSEMBL", "USERIDN_ASSEMBL"};
const StampGroup kStampRework{"NAME_COMPL", "DT_COMPL", "USERIDN_COMPL"};
const StampGroup kStampComplete{"NAME_OKWORK", "DT_OKWORK", "USERIDN_OKWORK"};

std::optional<HeaderRow> ReadHeader(ExchangeContext& ctx, const DocumentKey& key) {
    db::NamedStatement named(ctx.database(), kReadHeader);
    BindKey(named, key);
    db::Statement& q = named.bind();
    ctx.open(q);
    if (q.atEnd()) return std::nullopt;
    auto f = [&q](int i) { return q.field(i).asText(); };
    return HeaderRow{f(0), f(1), f(2), f(3), f(4), f(5), f(6)};
}

db::NamedSql HeaderUpdateSql(const QStringList& columns, bool errorColumns) {
    QStringList set;
    for (const QString& c : columns) {
        if (c == QLatin1String("DOCBARCODE"))
            set << QStringLiteral("DOCBARCODE = coalesce(nullif(:DOCBARCODE, ''), DOCBARCODE)");
        else set << c + QStringLiteral(" = :") + c;
    }
    if (errorColumns) set << QStringLiteral("ERROR_DATE = NULL, ERROR_TEXT = NULL, ERROR_USERIDN = NULL");
    return db::NamedSql(db::Sql::forBoth([&](const db::Dialect& d) {
        return "update " + d.table("DOC_HEADER") + " set " + set.join(QStringLiteral(", ")) + " where " + KeyCondition(d);
    }));
}

CollationSql CollationSql::build(const std::function<QString(const db::Dialect&, bool)>& text) {
    return {db::Sql::forBoth([&](const db::Dialect& d) { return text(d, false); }),
            db::Sql{text(db::Dialect(db::Engine::Mssql), true)}};
}

QString WaitingStatusFilter(const db::Dialect& d, bool plainColumns) {
    const QString statuses = d.text("НОВЫЙ") + QStringLiteral(", ") + d.text("НАДОРАБОТКУ");
    if (d.sqlServer())
        return CaseFolded(QStringLiteral("h.STATUS"), plainColumns) + QStringLiteral(" in (") + statuses + u')';
    return QStringLiteral("(h.STATUS >= 'Н' and h.STATUS < 'О' or h.STATUS >= 'н' and h.STATUS < 'о' or h.STATUS >= x'') "
                          "and upper(h.STATUS) in (") +
           statuses + u')';
}

QString DateInSecond(const db::Dialect& d, const QString& column) {
    if (d.sqlServer()) return QStringLiteral("%1 >= ? and %1 < ?").arg(column);
    return QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', %1) >= ? and strftime('%Y-%m-%d %H:%M:%S', %1) < ?").arg(column);
}

void BindSecond(db::Statement& statement, const QDateTime& value) {
    if (!value.isValid()) {
        statement.addNull();
        statement.addNull();
        return;
    }
    // Counted in UTC: a local time of a daylight-saving change is no second of its own.
    const QDateTime second(value.date(), QTime(value.time().hour(), value.time().minute(), value.time().second()),
                           QTimeZone::utc());
    statement.addDateTime(second);
    statement.addDateTime(second.addSecs(1));
}

QString CaseFolded(const QString& column, bool plainColumns) {
    return plainColumns ? column : QStringLiteral("upper(") + column + u')';
}

bool AllIgnoreCase(const std::vector<ColumnCollation>& rows) {
    bool status = false, headerType = false, lineType = false;
    for (const ColumnCollation& r : rows) {
        const QString table = r.table.toUpper(), column = r.column.toUpper();
        if (!r.comparisonStyle || !(*r.comparisonStyle & 1)) return false;
        if (table == QLatin1String("DOC_HEADER") && column == QLatin1String("STATUS")) status = true;
        else if (table == QLatin1String("DOC_HEADER") && column == QLatin1String("TYPE")) headerType = true;
        else if (table == QLatin1String("DOC_LINE") && column == QLatin1String("TYPE")) lineType = true;
    }
    return status && headerType && lineType;
}

bool DocumentColumnsIgnoreCase(ExchangeContext& ctx) {
    db::Connection& c = ctx.database();
    if (c.engine() != db::Engine::Mssql) return false;
    std::optional<bool>& known = c.facts().documentColumnsIgnoreCase;
    if (!known) {
        db::Statement q(c);
        q.setText(kColumnCollations);
        ctx.open(q);
        std::vector<ColumnCollation> rows;
        for (; !q.atEnd(); q.next()) {
            const db::Field style = q.field(2);
            rows.push_back({q.field(0).asText(), q.field(1).asText(),
                            style.isNull() ? std::nullopt : std::optional<qint64>(style.asInt())});
        }
        known = AllIgnoreCase(rows);
    }
    return *known;
}

void TryRegisterDevice(ExchangeContext& ctx, const QString& deviceId) {
    if (deviceId.isEmpty()) return;
    db::Connection& c = ctx.database();
    {
        db::Statement q(c);
        q.setText(kDeviceExists);
        q.addText(deviceId);
        ctx.open(q);
        if (!q.atEnd()) return;
    }
    try {
        if (!c.inTransaction()) c.begin();
        db::Statement insert(c);
        insert.setText(kDeviceInsert);
        insert.addText(deviceId);
        ctx.execute(insert);
    } catch (const db::DbError& e) {
        if (e.connectionFailure()) throw;
        ctx.rollBackIfOpen();
    }
}

db::StatementList DocumentCommonStatements() {
    const QString f = QStringLiteral("documents");
    return {{f, QStringLiteral("device exists"), kDeviceExists},
            {f, QStringLiteral("device insert"), kDeviceInsert},
            {f, QStringLiteral("read header"), kReadHeader.named()},
            {f, QStringLiteral("collations of the document columns"), kColumnCollations}};
}

}  // namespace zldr
