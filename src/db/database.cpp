#include "db/database.h"

#include "db/sqlite_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace zldr::db {

namespace {

constexpr int kDefaultLoginTimeout = 15;

// Adding and removing Qt connections is serialised: hundreds of terminal threads
// create and drop their own connections at the same time.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

QString nextConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("zldr-db-%1").arg(++counter);
}

// The engine's own message: databaseText carries it; text() adds Qt's context.
QString engineMessage(const QSqlError& error, Engine engine) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) return error.text().trimmed();
    if (engine == Engine::Mssql) {
        // Each ODBC diagnostic record starts "[vendor][driver]..."; the server's text follows.
        static const QRegularExpression prefix(QStringLiteral(R"((?:^|(?<= ))(?:\[[^\[\]]*\]){2,})"));
        text.remove(prefix);
        text = text.trimmed();
        if (text.isEmpty()) return error.text().trimmed();
    }
    return text;
}

[[noreturn]] void raise(const QSqlError& error, Engine engine) {
    throw DbError(engineMessage(error, engine));
}

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

SQLHANDLE odbcStatementHandle(const QSqlQuery& query) {
    const QVariant v = query.result() ? query.result()->handle() : QVariant();
    // Qt 6 reports the statement handle by its underlying type.
    if (v.isValid() && (qstrcmp(v.typeName(), "SQLHANDLE") == 0 || qstrcmp(v.typeName(), "void*") == 0))
        return *static_cast<const SQLHANDLE*>(v.constData());
    return nullptr;
}

bool isFloatType(int typeId) { return typeId == QMetaType::Double || typeId == QMetaType::Float; }

bool isNumericType(QMetaType type) { return IsIntegerType(type.id()) || isFloatType(type.id()); }

// Booleans read as integers (0 or 1) but do not make a column numeric.
bool isIntegerValue(const QVariant& v) { return IsIntegerType(v.typeId()) || v.typeId() == QMetaType::Bool; }

bool isFloatValue(const QVariant& v) { return isFloatType(v.typeId()); }

QString doubleText(double d) {
    // Shortest text that reads back to the same double, never in exponent form.
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

QVariant nullParameter() { return QVariant(QMetaType::fromType<QString>()); }

// One result set read whole into memory.
struct ResultSet {
    QStringList columns;
    std::vector<bool> numeric;
    std::vector<std::vector<QVariant>> rows;
};

ResultSet readAll(QSqlQuery& q, Engine engine) {
    ResultSet r;
    const QSqlRecord rec = q.record();
    const int n = rec.count();
    std::vector<bool> floatColumn(n, false);
    for (int i = 0; i < n; ++i) {
        const QSqlField f = rec.field(i);
        r.columns << f.name();
        r.numeric.push_back(isNumericType(f.metaType()));
        if (engine == Engine::Mssql) {
            // High precision hands every floating column over as text; only the exact
            // decimal types should stay text, float and real become doubles again.
            const int t = f.typeID();
            floatColumn[i] = t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE;
        }
    }
    while (q.next()) {
        std::vector<QVariant> row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) {
            QVariant v = q.value(i);
            if (floatColumn[i] && v.typeId() == QMetaType::QString && !v.isNull())
                v = v.toString().toDouble();
            row.push_back(std::move(v));
        }
        r.rows.push_back(std::move(row));
    }
    if (q.lastError().type() != QSqlError::NoError) raise(q.lastError(), engine);
    // The embedded engine types values, not columns: an untyped or DECIMAL column is
    // numeric when it holds numbers.
    for (int i = 0; i < n; ++i) {
        if (r.numeric[i]) continue;
        for (const auto& row : r.rows) {
            if (row[i].isNull()) continue;
            r.numeric[i] = (isIntegerValue(row[i]) && row[i].typeId() != QMetaType::Bool) ||
                           isFloatValue(row[i]);
            break;
        }
    }
    return r;
}

}  // namespace

// --- DbError ---------------------------------------------------------------------------

DbError::DbError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

bool IsIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

QString ErrorMessage(const std::exception& e) {
    if (const auto* d = dynamic_cast<const DbError*>(&e)) return d->message();
    return QString::fromUtf8(e.what());
}

// --- Connection ------------------------------------------------------------------------

Connection::Connection(ConnectionInfo info) : info_(std::move(info)), name_(nextConnectionName()) {
    std::lock_guard lock(registryMutex());
    QSqlDatabase::addDatabase(info_.engine == Engine::Sqlite ? QStringLiteral("QSQLITE")
                                                             : QStringLiteral("QODBC"),
                              name_);
}

Connection::~Connection() {
    try {
        close();
    } catch (...) {
    }
    std::lock_guard lock(registryMutex());
    QSqlDatabase::removeDatabase(name_);
}

void Connection::setCommandTimeout(int seconds) { timeout_ = seconds; }

void Connection::setLoginTimeout(int seconds) { loginTimeout_ = seconds; }

void Connection::open() {
    if (isOpen()) return;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isValid()) throw DbError(QStringLiteral("The database driver is not available"));
    inTransaction_ = false;
    if (info_.engine == Engine::Sqlite) {
        if (info_.sqliteFile.isEmpty()) throw DbError(QStringLiteral("No database file is set"));
        const QFileInfo file(info_.sqliteFile);
        if (!QDir().mkpath(file.absolutePath()))
            throw DbError(QStringLiteral("Cannot create the folder %1").arg(file.absolutePath()));
        db.setDatabaseName(file.absoluteFilePath());
        if (!db.open()) raise(db.lastError(), info_.engine);
        sqlite3* h = sqliteHandle(db);
        const QString problem = h ? sqlite::configure(h) : QStringLiteral("No engine handle");
        if (!problem.isEmpty()) {
            db.close();
            throw DbError(problem);
        }
    } else {
        const int login = loginTimeout_ > 0 ? loginTimeout_ : kDefaultLoginTimeout;
        // Qt has no per-connection request time-out other than these; statements get
        // their own query time-out through the statement handle.
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                                 .arg(login)
                                 .arg(timeout_ > 0 ? timeout_ : 0));
        db.setDatabaseName(info_.odbcString);
        db.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!db.open()) raise(db.lastError(), info_.engine);
        if (!info_.databaseName.trimmed().isEmpty()) {
            QString name = info_.databaseName.trimmed();
            name.replace(u']', QStringLiteral("]]"));
            QSqlQuery use(db);
            if (!use.exec(QStringLiteral("USE [%1]").arg(name))) {
                const QSqlError error = use.lastError();
                use = QSqlQuery();
                db.close();
                raise(error, info_.engine);
            }
        }
    }
    opened_ = true;
}

bool Connection::isOpen() const {
    return opened_ && QSqlDatabase::database(name_, false).isOpen();
}

void Connection::close() {
    inTransaction_ = false;
    opened_ = false;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (db.isOpen()) db.close();
}

void Connection::begin() {
    if (inTransaction_) throw DbError(QStringLiteral("A transaction is already active"));
    if (!isOpen()) throw DbError(QStringLiteral("The connection is not open"));
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (info_.engine == Engine::Sqlite) {
        // Take the write lock up front so check-then-update sequences cannot race.
        const QString problem = sqlite::execSimple(sqliteHandle(db), "BEGIN IMMEDIATE");
        if (!problem.isEmpty()) throw DbError(problem);
    } else if (!db.transaction()) {
        raise(db.lastError(), info_.engine);
    }
    inTransaction_ = true;
}

void Connection::commit() {
    if (!inTransaction_) throw DbError(QStringLiteral("No transaction is active"));
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (info_.engine == Engine::Sqlite) {
        sqlite3* h = sqliteHandle(db);
        if (sqlite::inAutocommit(h)) {
            // The engine already ended it (an error that rolls back by itself).
            inTransaction_ = false;
            throw DbError(QStringLiteral("The transaction was rolled back by the database"));
        }
        const QString problem = sqlite::execSimple(h, "COMMIT");
        if (!problem.isEmpty()) {
            inTransaction_ = !sqlite::inAutocommit(h);
            throw DbError(problem);
        }
    } else if (!db.commit()) {
        // Still open: the caller rolls back after the error.
        raise(db.lastError(), info_.engine);
    }
    inTransaction_ = false;
}

void Connection::rollback() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isOpen()) return;
    if (info_.engine == Engine::Sqlite) {
        sqlite3* h = sqliteHandle(db);
        if (sqlite::inAutocommit(h)) return;
        const QString problem = sqlite::execSimple(h, "ROLLBACK");
        if (!problem.isEmpty()) throw DbError(problem);
    } else if (!db.rollback()) {
        raise(db.lastError(), info_.engine);
    }
}

// --- Field -----------------------------------------------------------------------------

QString Field::asText() const {
    if (value_.isNull()) return {};
    switch (value_.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return doubleText(value_.toDouble());
    case QMetaType::Bool:
        return value_.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime:
        return sqliteDateTimeText(value_.toDateTime());
    case QMetaType::QDate:
        return value_.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value_.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QByteArray:
        return QString::fromUtf8(value_.toByteArray());
    default:
        return value_.toString();
    }
}

qint64 Field::asInt() const {
    if (value_.isNull()) return 0;
    if (isIntegerValue(value_)) return value_.toLongLong();
    if (isFloatValue(value_)) return std::llround(value_.toDouble());
    const QString text = asText().trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    const double d = text.toDouble(&ok);
    if (ok && std::isfinite(d)) return std::llround(d);
    throw DbError(QStringLiteral("'%1' is not a valid integer value (field %2)").arg(text, name_));
}

QDateTime Field::asDateTime() const {
    if (value_.isNull()) return {};
    switch (value_.typeId()) {
    case QMetaType::QDateTime:
        return value_.toDateTime();
    case QMetaType::QDate:
        return value_.toDate().startOfDay();
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return parseSqliteDateTime(value_.toString());
    default:
        return {};
    }
}

// --- Statement -------------------------------------------------------------------------

Statement::Statement(Connection& connection) : connection_(connection) {}

Statement::~Statement() = default;

void Statement::setText(const QString& sql) {
    close();
    text_ = sql;
}

void Statement::clearParameters() { params_.clear(); }

void Statement::addText(const QString& value) {
    params_.push_back(value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value));
}

void Statement::addInt(qint64 value) { params_.push_back(QVariant(value)); }

void Statement::addDecimal(double value) { params_.push_back(QVariant(value)); }

void Statement::addDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        addNull();
        return;
    }
    // Whole seconds on both engines, so a value reads back as it was stored.
    QDateTime seconds = value;
    seconds.setTime(QTime(value.time().hour(), value.time().minute(), value.time().second()));
    if (connection_.engine() == Engine::Sqlite)
        params_.push_back(QVariant(sqliteDateTimeText(seconds)));
    else
        params_.push_back(QVariant(seconds));
}

void Statement::addNull() { params_.push_back(nullParameter()); }

int Statement::execute() {
    close();
    return run(false);
}

void Statement::open() {
    close();
    run(true);
    open_ = true;
    pos_ = 0;
}

void Statement::close() {
    open_ = false;
    columns_.clear();
    numeric_.clear();
    rows_.clear();
    pos_ = 0;
}

int Statement::run(bool keepRows) {
    if (!connection_.isOpen()) throw DbError(QStringLiteral("The connection is not open"));
    const Engine engine = connection_.engine();
    QSqlDatabase db = QSqlDatabase::database(connection_.qtName(), false);
    const int timeout = timeout_ >= 0 ? timeout_ : connection_.commandTimeout();
    long long affected = 0;
    bool haveResult = false;
    ResultSet last;

    auto runOne = [&](const QString& sql, qsizetype firstParam, int paramCount) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (engine == Engine::Mssql) q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q.prepare(sql)) raise(q.lastError(), engine);
        if (engine == Engine::Mssql) {
            if (SQLHANDLE h = odbcStatementHandle(q))
                SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout > 0 ? timeout : 0)),
                               0);
        }
        for (int i = 0; i < paramCount; ++i) q.addBindValue(params_[firstParam + i]);
        sqlite3* h = engine == Engine::Sqlite ? sqliteHandle(db) : nullptr;
        const long long before = h ? sqlite::totalChanges(h) : 0;
        if (!q.exec()) raise(q.lastError(), engine);
        for (;;) {
            if (q.isSelect()) {
                ResultSet rs = readAll(q, engine);
                if (keepRows) {
                    last = std::move(rs);
                    haveResult = true;
                }
            } else if (h) {
                // sqlite3_changes keeps the count of the last DML: only trust it when rows changed.
                affected = sqlite::totalChanges(h) != before ? sqlite::lastChanges(h) : 0;
            } else {
                const int n = q.numRowsAffected();
                affected = n > 0 ? n : 0;
            }
            if (engine == Engine::Sqlite || !q.nextResult()) break;
        }
        if (q.lastError().type() != QSqlError::NoError) raise(q.lastError(), engine);
    };

    if (engine == Engine::Sqlite) {
        const std::vector<sqlite::Piece> pieces = sqlite::splitStatements(text_);
        qsizetype needed = 0;
        for (const auto& p : pieces) needed += p.parameters;
        if (needed != qsizetype(params_.size()))
            throw DbError(QStringLiteral("The statement has %1 parameters but %2 values were given")
                              .arg(needed)
                              .arg(params_.size()));
        qsizetype next = 0;
        for (const auto& p : pieces) {
            runOne(p.text, next, p.parameters);
            next += p.parameters;
        }
    } else {
        runOne(text_, 0, int(params_.size()));
    }

    if (keepRows && haveResult) {
        columns_ = std::move(last.columns);
        numeric_ = std::move(last.numeric);
        rows_ = std::move(last.rows);
    }
    return int(affected);
}

bool Statement::atEnd() const { return !open_ || pos_ >= int(rows_.size()); }

void Statement::next() {
    if (!atEnd()) ++pos_;
}

int Statement::recordCount() const { return open_ ? int(rows_.size()) : 0; }

bool Statement::locate(const QString& column, const QString& value) {
    const int col = columnIndex(column);
    if (col < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(column));
    for (int r = 0; r < int(rows_.size()); ++r) {
        if (Field(columns_[col], rows_[r][col], numeric_[col]).asText() == value) {
            pos_ = r;
            return true;
        }
    }
    return false;
}

int Statement::fieldCount() const { return int(columns_.size()); }

int Statement::columnIndex(const QString& name) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void Statement::requireRow() const {
    if (!open_) throw DbError(QStringLiteral("The statement is not open"));
    if (atEnd()) throw DbError(QStringLiteral("There is no current row"));
}

Field Statement::field(int index) const {
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 is out of range").arg(index));
    requireRow();
    return Field(columns_[index], rows_[pos_][index], numeric_[index]);
}

Field Statement::field(const QString& name) const {
    const int index = columnIndex(name);
    if (index < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(name));
    return field(index);
}

std::optional<Field> Statement::findField(const QString& name) const {
    const int index = columnIndex(name);
    if (index < 0) return std::nullopt;
    return field(index);
}

// --- date-time text --------------------------------------------------------------------

QString sqliteDateTimeText(const QDateTime& value) {
    if (!value.isValid()) return {};
    return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime parseSqliteDateTime(const QString& text) {
    const QString t = text.trimmed();
    static const char* const kForms[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                         "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                                         "yyyy-MM-dd HH:mm",    "yyyy-MM-ddTHH:mm"};
    for (const char* form : kForms) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(form));
        if (dt.isValid()) return dt;
    }
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid()) return d.startOfDay();
    return {};
}

}  // namespace zldr::db
