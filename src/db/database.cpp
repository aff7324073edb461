/*
 * Runs SQL statements and gives callers their rows, over engine sessions that SQLite connections
 * take from a process-wide pool. A Statement asks its Connection for the session and gets back a
 * result, kept as a live cursor or copied whole into memory; a Field is then a copy of one column
 * of the current row. The pool is shared between threads under a mutex, whereas a connection and
 * its results are bound to one thread. Text and parameters are set before a run, and opening
 * already fetches the first row, so callers read first and call next() afterwards.
 */
#include "db/database.h"

#include "db/engine.h"

#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace zldr::db {

namespace detail {

void RaiseStatementError(const QString& message, const QString& sql) { throw DbError(message, sql); }

namespace {

// A result held entirely in memory, which makes counting and jumping between rows possible. The
// rows are owned here, so the source can be finished while they are still being read.
class BufferedResult final : public Result {
public:
    explicit BufferedResult(Result& source) {
        columns_ = source.columns();
        const std::size_t n = columns_.size();
        while (source.fetch()) {
            std::vector<OwnedValue> row(n);
            for (std::size_t i = 0; i < n; ++i) row[i].assign(source.value(int(i)));
            rows_.push_back(std::move(row));
        }
    }
    bool fetch() override {
        // After the last row the position rests at the row count, however often this is called:
        // with 3 rows it goes 0, 1, 2 and then stays at 3.
        if (pos_ + 1 >= int(rows_.size())) {
            pos_ = int(rows_.size());
            return false;
        }
        ++pos_;
        return true;
    }
    Value value(int column) const override {
        // Unchecked: the position must be on a row, so not before the first fetch and not after
        // the last. Statement::requireRow() sees to that for callers.
        return rows_[std::size_t(pos_)][std::size_t(column)].view();
    }
    void finish() override {}
    int rowCount() const override { return int(rows_.size()); }
    bool seek(int row) override {
        if (row < 0 || row >= int(rows_.size())) return false;
        pos_ = row;
        return true;
    }
    int position() const override { return pos_; }

private:
    std::vector<std::vector<OwnedValue>> rows_;
    // -1 is before the first row, and the row count is past the last.
    int pos_ = -1;
};

// --- the pool of embedded-engine sessions ----------------------------------------------

constexpr std::size_t kPoolPerKey = 32;
// No timer enforces this: expired sessions are dropped when one is next taken or returned under
// the same key, so an unused file's sessions can stay longer.
constexpr auto kPoolIdle = std::chrono::seconds(60);

struct Pooled {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point since;
};

// Each key has a queue in order of return, oldest in front. Taking from the back and expiring from
// the front both depend on that order.
struct Pool {
    std::mutex mutex;
    std::unordered_map<QString, std::deque<Pooled>> idle;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: sessions may return during process exit
    return *p;
}

// Sessions idle too long are closed outside the lock.
void dropStale(std::deque<Pooled>& q, std::vector<std::unique_ptr<Session>>& out) {
    const auto now = std::chrono::steady_clock::now();
    // The front is the oldest, so the first session still within the limit ends the search: with
    // idle times of 90, 70 and 10 seconds, two are dropped.
    while (!q.empty() && now - q.front().since > kPoolIdle) {
        out.push_back(std::move(q.front().session));
        q.pop_front();
    }
}

}  // namespace

std::unique_ptr<Result> BufferResult(Result& source) { return std::make_unique<BufferedResult>(source); }

// Gives an idle session to the caller, who then owns it, or null when there is none. Each round
// removes one session from the queue, and one that proves outdated is set aside while the next is
// tried.
std::unique_ptr<Session> TakePooledSession(const QString& key) {
    // Declared outside the locked block, so the sessions in it are destroyed after the mutex is
    // released, on the early returns too.
    std::vector<std::unique_ptr<Session>> stale;
    for (;;) {
        std::unique_ptr<Session> s;
        {
            std::lock_guard lock(pool().mutex);
            auto it = pool().idle.find(key);
            if (it == pool().idle.end()) return nullptr;
            dropStale(it->second, stale);
            if (it->second.empty()) return nullptr;
            // The most recently used one: its caches are warm.
            s = std::move(it->second.back().session);
            it->second.pop_back();
        }
        // Checked outside the lock: it asks the file system.
        if (s->stillCurrent()) return s;
        stale.push_back(std::move(s));
    }
}

void ReturnPooledSession(const QString& key, std::unique_ptr<Session> session) {
    // The order matters: only a live session is asked to reset itself. One that fails any of these
    // tests is destroyed with the parameter instead of being pooled.
    if (!session || !session->alive() || !session->resetForReuse()) return;
    std::vector<std::unique_ptr<Session>> stale;
    {
        std::lock_guard lock(pool().mutex);
        auto& q = pool().idle[key];
        dropStale(q, stale);
        // At 32 idle sessions the one idle longest makes room, so the queue never grows past the
        // limit and the newest is kept.
        if (q.size() >= kPoolPerKey) {
            stale.push_back(std::move(q.front().session));
            q.pop_front();
        }
        q.push_back({std::move(session), std::chrono::steady_clock::now()});
    }
}

void ClosePooledSessions(const QString& key) {
    // The whole queue is swapped out under the lock and destroyed after it, so closing sessions
    // does not hold up other threads. Sessions in use are not in the queue and stay open.
    std::deque<Pooled> idle;
    {
        std::lock_guard lock(pool().mutex);
        auto it = pool().idle.find(key);
        if (it == pool().idle.end()) return;
        idle.swap(it->second);
    }
}

// Relative and absolute spellings of a path share one key. Symbolic links are not resolved, so a
// file reached through a link has a key of its own.
QString PoolKey(const QString& file) { return QFileInfo(file).absoluteFilePath(); }

}  // namespace detail

using detail::Param;

// --- DbError ---------------------------------------------------------------------------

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

QString ErrorMessage(const std::exception& e) { return zldr::ErrorMessage(e); }

// --- Field -----------------------------------------------------------------------------

namespace {

QString doubleText(double d) {
    // Shortest text that reads back to the same double, never in exponent form.
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

QString timeText(const DateTime& t) {
    std::string s;
    AppendIsoDateTime(s, t);
    // The date takes ten characters and the separator one, so the time starts at offset 11; eight
    // characters cover hh:mm:ss and leave out any fraction.
    return QString::fromLatin1(s.data() + 11, 8);
}

}  // namespace

// The bytes are copied, so a field stays valid after the statement moves on or closes. A null from
// a numeric column still counts as numeric, which the value alone could not tell.
Field::Field(QString name, const Value& value, bool numericColumn)
    : name_(std::move(name)),
      type_(value.type),
      integer_(value.integer),
      real_(value.real),
      dateTime_(value.dateTime),
      bytes_(value.bytes.data(), qsizetype(value.bytes.size())),
      numeric_(value.isNumber() || (value.isNull() && numericColumn)) {}

QString Field::asText() const {
    switch (type_) {
    case ValueType::Null: return {};
    case ValueType::Integer: return QString::number(integer_);
    case ValueType::Float: return doubleText(real_);
    case ValueType::Bool: return integer_ ? QStringLiteral("1") : QStringLiteral("0");
    case ValueType::DateTime: {
        std::string s;
        AppendIsoDateTime(s, dateTime_);
        return QString::fromLatin1(s.data(), qsizetype(s.size()));
    }
    case ValueType::Time: return timeText(dateTime_);
    case ValueType::Decimal:
    case ValueType::Text:
    case ValueType::Blob: return QString::fromUtf8(bytes_);
    }
    return {};
}

// Null and blank text give 0. Floats round to the nearest whole number with halves away from zero,
// so 2.5 gives 3 and -2.5 gives -3. Other types go through their text, and what is not a number
// there throws.
qint64 Field::asInt() const {
    switch (type_) {
    case ValueType::Null: return 0;
    case ValueType::Integer:
    case ValueType::Bool: return integer_;
    case ValueType::Float: return std::llround(real_);
    default: break;
    }
    const QString text = asText().trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    // Whole numbers are tried first because a double cannot hold every 64-bit integer exactly.
    // Only text such as "12.5" reaches the second attempt, which gives 13.
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    const double d = text.toDouble(&ok);
    if (ok && std::isfinite(d)) return std::llround(d);
    throw DbError(QStringLiteral("'%1' is not a valid integer value (field %2)").arg(text, name_));
}

// Text is parsed because a date may be stored as text. Numbers, plain times and nulls have no date
// and give nothing, which asDateTime() turns into an invalid QDateTime.
std::optional<DateTime> Field::asDateTimeParts() const {
    switch (type_) {
    case ValueType::DateTime: return dateTime_;
    case ValueType::Text:
    case ValueType::Blob: return ParseIsoDateTime(std::string_view(bytes_.constData(), std::size_t(bytes_.size())));
    default: return std::nullopt;
    }
}

QDateTime Field::asDateTime() const {
    const auto parts = asDateTimeParts();
    return parts ? parts->toQDateTime() : QDateTime();
}

QVariant Field::toVariant() const {
    switch (type_) {
    case ValueType::Null: return {};
    case ValueType::Integer: return QVariant(qlonglong(integer_));
    case ValueType::Float: return QVariant(real_);
    case ValueType::Bool: return QVariant(integer_ != 0);
    case ValueType::DateTime: return QVariant(dateTime_.toQDateTime());
    case ValueType::Time: return QVariant(QTime(dateTime_.hour, dateTime_.minute, dateTime_.second, dateTime_.msec));
    case ValueType::Blob: return QVariant(bytes_);
    // A decimal is passed on as text, since turning it into a double could change its digits.
    case ValueType::Decimal:
    case ValueType::Text: return QVariant(QString::fromUtf8(bytes_));
    }
    return {};
}

// --- Connection ------------------------------------------------------------------------

namespace {

// open() and close() both build the key here, so a session goes back to the queue it can be taken
// from.
QString poolKey(const ConnectionInfo& info) { return detail::PoolKey(info.sqliteFile); }

}  // namespace

Connection::Connection(ConnectionInfo info, ConnectionOptions options)
    : info_(std::move(info)), options_(options), owner_(std::this_thread::get_id()) {}

Connection::~Connection() {
    try {
        close();
    } catch (...) {
    }
}

void Connection::checkThread() const {
    // A connection and its statements belong to the thread that made them.
    if (std::this_thread::get_id() != owner_)
        throw std::logic_error("a database connection was used on a thread other than its own");
}

void Connection::open() {
    checkThread();
    if (session_ && session_->alive()) return;
    session_.reset();
    if (info_.engine == Engine::Sqlite) {
        if (info_.sqliteFile.isEmpty())
            throw DbError(QStringLiteral("No database file is set"), {}, DbError::Kind::Connection);
        // A pooled session is already open, so neither the folder nor the file needs to be dealt
        // with.
        session_ = detail::TakePooledSession(poolKey(info_));
        if (session_) return;
        const QFileInfo file(info_.sqliteFile);
        // SQLite creates a missing file but not its folder. mkpath() also makes missing parents
        // and succeeds when the folder is already there.
        if (!QDir().mkpath(file.absolutePath()))
            throw DbError(QStringLiteral("Cannot create the folder %1").arg(file.absolutePath()), {},
                          DbError::Kind::Connection);
        session_ = detail::OpenSqliteSession(info_, options_);
    } else {
        session_ = detail::OpenOdbcSession(info_, options_);
    }
}

bool Connection::isOpen() const { return session_ && session_->alive(); }

void Connection::close() {
    if (!session_) return;
    // The connection counts as closed from here on. A session that is not pooled below is closed
    // when this pointer goes out of scope: any ODBC session, and any closed from another thread.
    std::unique_ptr<detail::Session> s = std::move(session_);
    if (info_.engine == Engine::Sqlite && std::this_thread::get_id() == owner_) {
        // An unfinished transaction must not reach the next user of the session, nor keep its
        // locks while idle in the pool.
        if (s->inTransaction()) {
            try {
                s->rollback();
            } catch (...) {
                return;  // not fit for reuse: it closes here
            }
        }
        detail::ReturnPooledSession(poolKey(info_), std::move(s));
    }
}

detail::Session& Connection::session() {
    checkThread();
    // A session that was lost counts as not open, and the error has kind Connection so that
    // callers can tell it from a failed statement.
    if (!session_ || !session_->alive())
        throw DbError(QStringLiteral("The connection is not open"), {}, DbError::Kind::Connection);
    return *session_;
}

bool Connection::inTransaction() const { return session_ && session_->inTransaction(); }

void Connection::begin() {
    detail::Session& s = session();
    if (s.inTransaction()) throw DbError(QStringLiteral("A transaction is already active"));
    s.begin();
}

void Connection::commit() {
    detail::Session& s = session();
    if (!s.inTransaction()) throw DbError(QStringLiteral("No transaction is active"));
    s.commit();
}

void Connection::rollback() {
    if (!session_ || !session_->inTransaction()) return;
    checkThread();
    session_->rollback();
}

// --- Transaction -----------------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.begin();
    active_ = true;
}

Transaction::~Transaction() {
    if (!active_) return;
    try {
        connection_.rollback();
    } catch (...) {
    }
}

void Transaction::commit() {
    if (!active_) throw DbError(QStringLiteral("No transaction is active"));
    // A failed commit leaves active_ set, so that the destructor rolls the transaction back.
    connection_.commit();
    active_ = false;
}

void Transaction::rollback() {
    if (!active_) return;
    // The flag goes first: should the rollback throw, the destructor does not repeat it.
    active_ = false;
    connection_.rollback();
}

// --- Statement -------------------------------------------------------------------------

Statement::Statement(Connection& connection) : connection_(connection) {}

// An open result is dropped without running what is left of its text: a statement
// that goes out of scope while an error unwinds must not go on changing data.
Statement::~Statement() = default;

void Statement::setText(const QString& sql) {
    // An open result belongs to the old text and is finished first; if that fails, the old text
    // stays. Parameters are kept until clearParameters(), so a caller with new ones has to clear
    // them.
    close();
    text_ = sql;
}

void Statement::setText(const Sql& sql) {
    const QString* t = sql.textFor(connection_.engine());
    if (!t) throw DbError(QStringLiteral("The statement has no text for this database engine"), sql.mssql);
    setText(*t);
}

void Statement::clearParameters() { params_.clear(); }

void Statement::addText(const QString& value) {
    Param p;
    p.kind = Param::Kind::Text;
    // A null QString is sent as empty text; a database NULL takes addNull().
    p.text = value.isNull() ? QStringLiteral("") : value;
    params_.push_back(std::move(p));
}

void Statement::addInt(qint64 value) {
    Param p;
    p.kind = Param::Kind::Integer;
    p.integer = value;
    params_.push_back(std::move(p));
}

void Statement::addDecimal(double value) {
    Param p;
    p.kind = Param::Kind::Real;
    p.real = value;
    params_.push_back(std::move(p));
}

void Statement::addDateTime(const QDateTime& value) {
    // An invalid date is stored as NULL.
    if (!value.isValid()) return addNull();
    Param p;
    p.kind = Param::Kind::DateTime;
    // Whole seconds on both engines, so a value reads back as it was stored.
    p.dateTime = DateTime::fromQDateTime(value);
    // The fraction is cut, not rounded: 10:15:30.750 is sent as 10:15:30.
    p.dateTime.msec = 0;
    params_.push_back(std::move(p));
}

void Statement::addNull() { params_.emplace_back(); }

[[noreturn]] void Statement::fail(const DbError& e) const {
    // Errors that already carry a statement, and connection failures, pass unchanged; rebuilding a
    // connection failure here would lose its kind. Others gain this statement's text.
    if (!e.sql().isEmpty() || e.connectionFailure()) throw e;
    throw DbError(e.message(), text_);
}

// Common path of execute(), open() and openBuffered(). The previous result is finished first, so
// its error surfaces before the new text runs. Parameters survive the run, so the same statement
// can be run again.
void Statement::run(bool wantRows, bool buffered, int* affected) {
    close();
    detail::Session& s = connection_.session();
    // A negative value means the statement has no time-out of its own. Zero is a real setting and
    // overrides the connection's: -1 with a connection value of 30 gives 30, while 0 gives 0.
    const int timeout = timeout_ >= 0 ? timeout_ : connection_.commandTimeout();
    try {
        std::unique_ptr<detail::Result> r = s.run(text_, params_, timeout, wantRows, affected);
        if (!wantRows) return;
        open_ = true;
        buffered_ = buffered;
        if (!r) {
            // A text without a result opens empty.
            atEnd_ = true;
            return;
        }
        if (buffered) {
            // The copy is complete before the source is finished, so an error in reading or
            // finishing shows up in openBuffered() and not in a later next().
            std::unique_ptr<detail::Result> whole = detail::BufferResult(*r);
            r->finish();
            r = std::move(whole);
        }
        result_ = std::move(r);
        // The first row is fetched now, so atEnd_ tells right after opening whether there are rows
        // at all.
        atEnd_ = !result_->fetch();
    } catch (const DbError& e) {
        result_.reset();
        open_ = false;
        buffered_ = false;
        fail(e);
    }
}

int Statement::execute() {
    int affected = 0;
    run(false, false, &affected);
    return affected;
}

void Statement::open() { run(true, false, nullptr); }

void Statement::openBuffered() { run(true, true, nullptr); }

void Statement::close() {
    // The thread is checked before any state changes, so a call from the wrong thread leaves the
    // result intact. Without a result there is nothing tied to the thread.
    if (result_) connection_.checkThread();
    atEnd_ = true;
    buffered_ = false;
    open_ = false;
    if (!result_) return;
    // Taken out before finishing, so the statement is already closed if finish() throws. Unlike
    // the destructor, an explicit close reports such an error.
    std::unique_ptr<detail::Result> r = std::move(result_);
    try {
        r->finish();
    } catch (const DbError& e) {
        fail(e);
    }
}

void Statement::next() {
    // Moving on past the end, or without a result, does nothing.
    if (atEnd_ || !result_) return;
    connection_.checkThread();
    try {
        atEnd_ = !result_->fetch();
    } catch (const DbError& e) {
        // A result that failed reads no further: it ends here, as a failed open does.
        atEnd_ = true;
        open_ = false;
        buffered_ = false;
        result_.reset();
        fail(e);
    }
}

int Statement::recordCount() const {
    if (!buffered_) throw DbError(QStringLiteral("The record count needs a buffered result"), text_);
    // A text that produced no result has opened empty and counts 0 rows.
    return result_ ? result_->rowCount() : 0;
}

// Searches from the first row, wherever the cursor stands, and stops on the first match. Values
// are compared as text and with regard to case: the integer 7 is found by "7", and a null matches
// an empty string. Without a match the cursor returns to where it was.
bool Statement::locate(const QString& column, const QString& value) {
    if (!buffered_) throw DbError(QStringLiteral("Locate needs a buffered result"), text_);
    const int col = columnIndex(column);
    if (col < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(column), text_);
    if (!result_) return false;
    const int here = result_->position();
    for (int r = 0; r < result_->rowCount(); ++r) {
        result_->seek(r);
        if (Field(QString(), result_->value(col), false).asText() == value) {
            atEnd_ = false;
            return true;
        }
    }
    // The loop has left the cursor on the last row. A cursor that was past the end, at 3 of 3 rows
    // for example, cannot be restored by seek(), so one fetch takes it there from row 2.
    if (here >= 0 && here < result_->rowCount()) result_->seek(here);
    else result_->fetch();  // stays at the end
    return false;
}

int Statement::fieldCount() const { return result_ ? int(result_->columns().size()) : 0; }

const QString& Statement::columnName(int index) const {
    if (!result_ || index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 is out of range").arg(index), text_);
    return result_->columns()[std::size_t(index)].name;
}

QStringList Statement::columnNames() const {
    QStringList names;
    if (result_)
        for (const auto& c : result_->columns()) names << c.name;
    return names;
}

// Names match without regard to case, and the first of several equal names wins. -1 means no such
// column or no result.
int Statement::columnIndex(const QString& name) const {
    if (!result_) return -1;
    const auto& cols = result_->columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

void Statement::requireRow() const {
    if (!open_) throw DbError(QStringLiteral("The statement is not open"), text_);
    if (atEnd_) throw DbError(QStringLiteral("There is no current row"), text_);
}

Value Statement::value(int index) const {
    // This test comes before the result is touched: without a result the field count is 0, so
    // every index is refused.
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 is out of range").arg(index), text_);
    requireRow();
    return result_->value(index);
}

Field Statement::field(int index) const {
    // Read first because value() checks the index and the row; the column lookup below relies on
    // that.
    const Value v = value(index);
    const detail::Column& c = result_->columns()[std::size_t(index)];
    return Field(c.name, v, c.numeric);
}

Field Statement::field(const QString& name) const {
    const int index = columnIndex(name);
    if (index < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(name), text_);
    return field(index);
}

std::optional<Field> Statement::findField(const QString& name) const {
    const int index = columnIndex(name);
    // Only a missing column gives nothing. A column that exists while there is no current row
    // still throws, from field().
    if (index < 0) return std::nullopt;
    return field(index);
}

}  // namespace zldr::db
