// SQL Server through ODBC (unixODBC with FreeTDS, or another driver): the wide-character
// calls throughout, text parameters bound as nvarchar of their own length, rows read
// with SQLGetData one at a time.

#include "db/engine.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace zldr::db::detail {

namespace {

// wide() and fromWide() cast between the two types without converting, so a driver manager with
// four-byte wide characters must fail to compile here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 here");

// nvarchar(n) holds up to 4000 characters; longer texts go as nvarchar(max).
constexpr SQLULEN kLongestVarchar = 4000;
// SQL Server's own code for a dead or refused connection besides the 08 class.
constexpr const char* kConnectionStates[] = {"08", "HYT01"};

// The process's one ODBC environment: made on first use (a function-local static, so
// threads that open their first connections at once wait for one another), used by every
// connection, and never freed. The driver manager makes it safe to share between threads;
// freeing it would be wrong while any connection of any thread is still open, and at the
// end of the process the system takes it back.
SQLHENV environment() {
    static const SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
        // The version must be declared before a connection handle is allocated from the
        // environment. If the allocation failed, e is null, and stays so for the process;
        // OpenOdbcSession reports that.
        if (e) SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return e;
    }();
    return env;
}

// The pointer leads into the string itself: the string must live, unchanged, until the ODBC call
// is done with it.
const SQLWCHAR* wide(const QString& s) { return reinterpret_cast<const SQLWCHAR*>(s.utf16()); }

// n counts UTF-16 units, not bytes.
QString fromWide(const SQLWCHAR* p, qsizetype n) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(p), n); }

// A name or message the driver wrote into a buffer: up to its terminator. The length
// reported with it can be too long (the driver manager gives the byte count when it
// converts for a driver without wide calls).
QString fromWideBuffer(const SQLWCHAR* p, qsizetype reported, qsizetype capacity) {
    // A negative length counts as zero, and one place is left for the terminator. With a capacity
    // of 256 and a ten-character name reported as 20, the limit is 20 and the loop stops at the
    // terminator, at 10.
    const qsizetype limit = qBound<qsizetype>(0, reported, capacity - 1);
    qsizetype n = 0;
    while (n < limit && p[n] != 0) ++n;
    return fromWide(p, n);
}

struct Diagnostics {
    QString state;    // of the first record
    QString message;  // every record, joined
    // Compares prefixes, so '08' covers the whole class, such as 08S01.
    bool connectionLost() const {
        for (const char* s : kConnectionStates)
            if (state.startsWith(QLatin1String(s))) return true;
        return false;
    }
};

// Each record starts "[vendor][driver]..." (some drivers give one group only); the server's
// own text follows.
void removeSourcePrefix(QString& m) {
    // For '[Vendor][Driver]Invalid name' start moves to 8, then 16, where the 'I' ends the loop. A
    // group that is not closed, or has another '[' inside, is left in place.
    qsizetype start = 0;
    while (start < m.size() && m[start] == u'[') {
        qsizetype end = start + 1;
        while (end < m.size() && m[end] != u'[' && m[end] != u']') ++end;
        if (end >= m.size() || m[end] != u']') break;
        start = end + 1;
    }
    m.remove(0, start);
}

// Must run before the next ODBC call on the same handle, since that call discards the records.
// Records are numbered from 1, and the loop ends at the first number that has none; the bound of
// 31 keeps it finite in any case.
Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics d;
    for (SQLSMALLINT i = 1; i < 32; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT length = 0;
        // A text longer than the buffer is cut and still counts as success, so its beginning is
        // used.
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        // A SQLSTATE is five characters; the sixth place of the buffer is the terminator. It is
        // taken before the check for an empty text, so a record without a message can still supply
        // the state.
        if (d.state.isEmpty()) d.state = fromWide(state, 5);
        QString m = fromWideBuffer(text, length, qsizetype(std::size(text))).trimmed();
        removeSourcePrefix(m);
        m = m.trimmed();
        if (m.isEmpty()) continue;
        if (!d.message.isEmpty()) d.message += u' ';
        d.message += m;
    }
    if (d.message.isEmpty()) d.message = QStringLiteral("ODBC error (no diagnostic record)");
    return d;
}

// The C type a column is fetched as, chosen once per column from its SQL type and then used for
// every row.
enum class Fetch { WChar, Char, BigInt, Double, Bit, Timestamp, Time, Binary };

Fetch fetchKind(SQLSMALLINT type) {
    switch (type) {
    case SQL_BIT: return Fetch::Bit;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return Fetch::BigInt;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return Fetch::Double;
    // Decimals are fetched as characters, which keeps all their digits; a double would round the
    // longer ones.
    case SQL_DECIMAL:
    case SQL_NUMERIC: return Fetch::Char;
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
    // ODBC converts a date to a timestamp with the time at midnight, so dates need no case of
    // their own.
    case SQL_TYPE_DATE: return Fetch::Timestamp;
    case SQL_TYPE_TIME:
    case -154: /* SQL_SS_TIME2 */ return Fetch::Time;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return Fetch::Binary;
    default: return Fetch::WChar;
    }
}

// Char counts as a number because fetchKind() gives it to decimals only; character columns become
// WChar.
bool numericKind(Fetch k) { return k == Fetch::BigInt || k == Fetch::Double || k == Fetch::Char; }

class OdbcCursor;

// Owns one connection handle and allows one open result at a time. The session and its cursor
// point at each other, and whichever ends first undoes the link, so neither is left with a
// dangling pointer.
class OdbcSession final : public Session {
public:
    explicit OdbcSession(SQLHDBC dbc) : dbc_(dbc) {}
    ~OdbcSession() override;

    std::unique_ptr<Cursor> run(const QString& sql, const std::vector<Param>& params, int timeoutSeconds,
                                bool wantRows, int* affected) override;

    void prepare(const QString& sql, int timeoutSeconds) override;
    ServerProduct product() override;

    bool inTransaction() const override { return inTransaction_; }

    void begin() override {
        // ODBC has no call to begin a transaction: with autocommit off, the next statement opens
        // one. The flag is set only once this has succeeded.
        check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        inTransaction_ = true;
    }

    void commit() override {
        // An unread result does not survive the commit; its cursor is cut off from the session,
        // and a later fetch() on it throws.
        dropActive();
        check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT));  // still open on failure: the caller rolls back
        inTransaction_ = false;
        check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    }

    void rollback() override {
        // Cleared before anything can throw, so the session no longer counts as being in a
        // transaction even when the rollback fails.
        inTransaction_ = false;
        dropActive();
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        check(rc);
    }

    // Sends nothing to the server: true only means that raise() has met no lost connection so far.
    bool alive() const override { return !broken_; }

    // The handle must still be allocated, since the message is read from it. A connection state
    // marks the session as broken for good, as nothing resets broken_.
    [[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE handle, const QString& sql) {
        const Diagnostics d = diagnostics(type, handle);
        if (d.connectionLost()) {
            broken_ = true;
            throw DbError(d.message, sql, DbError::Kind::Connection);
        }
        throw DbError(d.message, sql);
    }

    void setActive(OdbcCursor* r) { active_ = r; }
    // Compares first, so that a cursor can only take back its own registration.
    void clearActive(OdbcCursor* r) {
        if (active_ == r) active_ = nullptr;
    }

private:
    // Only for calls made on the connection handle; the records of a failed statement call are on
    // the statement handle.
    void check(SQLRETURN rc) {
        if (!SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_DBC, dbc_, {});
    }
    void dropActive();

    SQLHDBC dbc_;
    bool inTransaction_ = false;
    bool broken_ = false;
    // Not owned: the caller holds the cursor that run() returned.
    OdbcCursor* active_ = nullptr;
};

// The values of the current row, one slot per column.
using Slot = OwnedValue;

// Reads one result forward, row by row, and owns its statement handle. session_ doubles as the
// state: it is null once the handle is freed, and every method that would use the handle tests it
// first.
class OdbcCursor final : public Cursor {
public:
    // When a constructor throws, the destructor does not run; here fail() frees the handle through
    // drop(). The cursor registers with the session last, when all its columns are described.
    OdbcCursor(OdbcSession& session, SQLHSTMT stmt, QString sql, SQLSMALLINT count)
        : session_(&session), stmt_(stmt), sql_(std::move(sql)) {
        columns_.reserve(std::size_t(count));
        kinds_.reserve(std::size_t(count));
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_, i, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size,
                                               &digits, &nullable)))
                fail();
            const Fetch k = fetchKind(type);
            kinds_.push_back(k);
            columns_.push_back({fromWideBuffer(name, nameLength, qsizetype(std::size(name))), numericKind(k)});
        }
        slots_.resize(std::size_t(count));
        session_->setActive(this);
    }

    ~OdbcCursor() override { drop(); }

    bool fetch() override {
        // Tested before done_, so a cursor that was dropped throws instead of looking like a
        // result that came to its end.
        if (!session_) throw DbError(QStringLiteral("The connection is closed"), sql_);
        if (done_) return false;
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) {
            done_ = true;
            return false;
        }
        if (!SQL_SUCCEEDED(rc)) fail();
        // The whole row is copied at once, in ascending column order, because many drivers let
        // SQLGetData read a column only once and only from left to right. After that value() may
        // ask for columns in any order and repeatedly.
        for (std::size_t i = 0; i < slots_.size(); ++i) read(SQLUSMALLINT(i + 1), kinds_[i], slots_[i]);
        return true;
    }

    Value value(int column) const override {
        return slots_[std::size_t(column)].view();
    }

    // Unlike drop(), goes through the rest of the batch, so an error in a later statement is
    // raised here and not lost. After the result has ended it does nothing.
    void finish() override {
        if (!session_) return;
        // Later statements of the batch run as their results are taken.
        for (;;) {
            const SQLRETURN rc = SQLMoreResults(stmt_);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) fail();
        }
        drop();
    }

    // Ends the result without reading further; the statement handle goes.
    void drop() {
        // Makes a second call harmless: finish(), fail(), the session and the destructor may each
        // get here.
        if (!session_) return;
        session_->clearActive(this);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        session_ = nullptr;
        done_ = true;
    }

private:
    // The error must be read while the statement handle exists, so raise() comes first and drop()
    // follows on its way out. The session is held in a reference because drop() sets session_ to
    // null. After a failure the cursor is finished.
    [[noreturn]] void fail() {
        OdbcSession& s = *session_;
        try {
            s.raise(SQL_HANDLE_STMT, stmt_, sql_);
        } catch (const DbError&) {
            drop();
            throw;
        }
    }

    // Collects a value of any length from pieces: each SQLGetData call continues where the last
    // one stopped and returns SQL_SUCCESS with the final piece. The indicator tells the bytes left
    // before the call, so more than room means a full buffer. A text of 5000 UTF-16 units is 10000
    // bytes with room for 4094 at a time, which gives pieces of 2047, 2047 and 906 units. False
    // means NULL; true with an empty out is an empty value.
    template <typename Unit>
    bool readChunks(SQLUSMALLINT col, SQLSMALLINT cType, std::basic_string<Unit>& out) {
        // The target is reused from row to row and would otherwise still hold the previous value.
        out.clear();
        Unit buffer[2048];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_, col, cType, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) fail();
            if (indicator == SQL_NULL_DATA) return false;
            // A terminator follows character data; binary data has none.
            const std::size_t room = cType == SQL_C_BINARY ? sizeof buffer : sizeof buffer - sizeof(Unit);
            const std::size_t got =
                indicator == SQL_NO_TOTAL || std::size_t(indicator) > room ? room : std::size_t(indicator);
            out.append(buffer, got / sizeof(Unit));
            if (rc == SQL_SUCCESS) break;
        }
        return true;
    }

    void read(SQLUSMALLINT col, Fetch kind, Slot& s) {
        SQLLEN indicator = 0;
        // Set first, so that each early return below leaves the slot NULL. Other fields may keep
        // data of an earlier row; type says which of them counts.
        s.type = ValueType::Null;
        switch (kind) {
        case Fetch::WChar: {
            if (!readChunks<char16_t>(col, SQL_C_WCHAR, wideBuffer_)) return;
            // Converted only when complete: a surrogate pair may be split between two pieces, and
            // halves converted separately would be spoilt.
            s.bytes = QStringView(wideBuffer_.data(), qsizetype(wideBuffer_.size())).toUtf8().toStdString();
            s.type = ValueType::Text;
            return;
        }
        case Fetch::Char:
            if (!readChunks<char>(col, SQL_C_CHAR, s.bytes)) return;
            s.type = ValueType::Decimal;
            return;
        case Fetch::Binary:
            if (!readChunks<char>(col, SQL_C_BINARY, s.bytes)) return;
            s.type = ValueType::Blob;
            return;
        case Fetch::BigInt: {
            SQLBIGINT v = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_SBIGINT, &v, 0, &indicator))) fail();
            if (indicator == SQL_NULL_DATA) return;
            s.type = ValueType::Integer;
            s.integer = v;
            return;
        }
        case Fetch::Double: {
            double v = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_DOUBLE, &v, 0, &indicator))) fail();
            if (indicator == SQL_NULL_DATA) return;
            s.type = ValueType::Float;
            s.real = v;
            return;
        }
        case Fetch::Bit: {
            unsigned char v = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_BIT, &v, 0, &indicator))) fail();
            if (indicator == SQL_NULL_DATA) return;
            s.type = ValueType::Bool;
            s.integer = v ? 1 : 0;
            return;
        }
        case Fetch::Timestamp: {
            SQL_TIMESTAMP_STRUCT t{};
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_TYPE_TIMESTAMP, &t, 0, &indicator))) fail();
            if (indicator == SQL_NULL_DATA) return;
            s.type = ValueType::DateTime;
            // The fraction is in nanoseconds and is cut to milliseconds: 123456700 becomes 123.
            s.dateTime = {t.year, t.month, t.day, t.hour, t.minute, t.second, int(t.fraction / 1000000)};
            return;
        }
        case Fetch::Time: {
            SQL_TIME_STRUCT t{};
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_TYPE_TIME, &t, 0, &indicator))) fail();
            if (indicator == SQL_NULL_DATA) return;
            s.type = ValueType::Time;
            // The ODBC time structure has no fraction, so the milliseconds are 0, as are the date
            // fields.
            s.dateTime = {0, 0, 0, t.hour, t.minute, t.second, 0};
            return;
        }
        }
    }

    OdbcSession* session_;
    SQLHSTMT stmt_;
    QString sql_;
    std::vector<Fetch> kinds_;
    std::vector<Slot> slots_;
    std::u16string wideBuffer_;
    bool done_ = false;
};

// The order matters: the open statement goes first, then the transaction, because ODBC refuses to
// disconnect while one is open, and the handle last. Return codes are ignored, as a destructor
// must not throw.
OdbcSession::~OdbcSession() {
    dropActive();
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

void OdbcSession::dropActive() {
    // drop() calls clearActive(), so active_ is null afterwards.
    if (active_) active_->drop();
}

// Has the server compile the text without running it. The prepared handle is not kept: run() sends
// its text anew.
void OdbcSession::prepare(const QString& sql, int timeoutSeconds) {
    if (active_)
        throw DbError(QStringLiteral("Another result is still being read on this connection"), sql);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) raise(SQL_HANDLE_DBC, dbc_, sql);
    // Frees the handle on every way out. raise() has read the diagnostics by the time its
    // exception unwinds to here.
    struct Owner {
        SQLHSTMT h;
        ~Owner() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    } owner{stmt};
    // The number itself travels in the pointer argument. Zero means no limit, and negative values
    // are turned into it.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds > 0 ? timeoutSeconds : 0)), 0);
    if (!SQL_SUCCEEDED(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(wide(sql)), SQLINTEGER(sql.size()))))
        raise(SQL_HANDLE_STMT, stmt, sql);
    // Asking for the result's shape makes a driver that prepares lazily compile now.
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) raise(SQL_HANDLE_STMT, stmt, sql);
}

ServerProduct OdbcSession::product() {
    // SQLGetInfoW measures in bytes, both for the buffer and for the length it returns, while
    // SQLDescribeColW counts characters. Hence sizeof here and the division: 20 bytes are 10
    // characters.
    auto info = [this](SQLUSMALLINT what) {
        SQLWCHAR text[256] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_, what, text, SQLSMALLINT(sizeof text), &length))) raise(SQL_HANDLE_DBC, dbc_, {});
        return fromWideBuffer(text, length / SQLSMALLINT(sizeof(SQLWCHAR)), qsizetype(std::size(text)));
    };
    return {info(SQL_DBMS_NAME), info(SQL_DBMS_VER)};
}

// Binds the parameters, executes the text and walks through the results of the batch. With
// wantRows the first result that has columns is returned as a cursor, and the rest of the batch is
// left to its finish(). Otherwise the batch is run to its end and the return value is null.
std::unique_ptr<Cursor> OdbcSession::run(const QString& sql, const std::vector<Param>& params, int timeoutSeconds,
                                         bool wantRows, int* affected) {
    if (affected) *affected = 0;
    if (active_)
        throw DbError(QStringLiteral("Another result is still being read on this connection"), sql);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) raise(SQL_HANDLE_DBC, dbc_, sql);
    struct Owner {
        // A reference, so that setting stmt to null, when a cursor takes the handle over, also
        // stops this owner from freeing it.
        SQLHSTMT& h;
        ~Owner() {
            if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    } owner{stmt};

    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds > 0 ? timeoutSeconds : 0)), 0);

    // Buffers that must live until the statement has run.
    std::vector<SQLLEN> indicators(params.size());
    // Sized once, before the loop: SQLBindParameter stores addresses, and a vector that grew would
    // move its elements away from them.
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(params.size());
    static const char16_t kEmpty[1] = {0};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        const auto n = SQLUSMALLINT(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        SQLLEN& ind = indicators[i];
        switch (p.kind) {
        case Param::Kind::Null:
            // A null carries no type of its own here, so it goes as nvarchar(1); the indicator is
            // what makes it NULL.
            ind = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                  const_cast<char16_t*>(kEmpty), 0, &ind);
            break;
        case Param::Kind::Text: {
            // nvarchar of the text's own length: an '=' against a key column works for any
            // length up to 4000 (a long-text binding would not compare at all).
            const auto length = SQLULEN(p.text.size());
            // The indicator counts bytes and the column size characters: a text of three units has
            // 6 and 3. An empty text keeps the indicator 0 but is declared with size 1, since a
            // size of 0 is not accepted.
            ind = SQLLEN(length * sizeof(SQLWCHAR));
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  length > kLongestVarchar ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                                  length == 0 ? 1 : length, 0, const_cast<SQLWCHAR*>(wide(p.text)), ind, &ind);
            break;
        }
        case Param::Kind::Integer:
            // Bound to the caller's value directly, without a copy. The parameter is input only,
            // so nothing is written through the cast pointer.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                                  const_cast<std::int64_t*>(&p.integer), 0, &ind);
            break;
        case Param::Kind::Real:
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                  const_cast<double*>(&p.real), 0, &ind);
            break;
        case Param::Kind::DateTime: {
            SQL_TIMESTAMP_STRUCT& t = stamps[i];
            t.year = SQLSMALLINT(p.dateTime.year);
            t.month = SQLUSMALLINT(p.dateTime.month);
            t.day = SQLUSMALLINT(p.dateTime.day);
            t.hour = SQLUSMALLINT(p.dateTime.hour);
            t.minute = SQLUSMALLINT(p.dateTime.minute);
            t.second = SQLUSMALLINT(p.dateTime.second);
            t.fraction = 0;
            // 23 is the length of 'yyyy-mm-dd hh:mm:ss.fff', and 3 is its decimal places. The
            // fraction is sent as zero, so values go out in whole seconds.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &t, 0, &ind);
            break;
        }
        }
        if (!SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_STMT, stmt, sql);
    }

    SQLRETURN rc = SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(wide(sql)), SQLINTEGER(sql.size()));
    // SQL_NO_DATA is no error: ODBC 3 returns it for an update or delete that touched no row.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_STMT, stmt, sql);
    // A cursor may keep the handle after this function returns, while the bound buffers end with
    // it, so their addresses are released now.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Each pass handles one result of the batch. After SQL_NO_DATA columns stays 0 and neither
    // branch applies, so the loop goes straight on to the next result.
    for (;;) {
        SQLSMALLINT columns = 0;
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) raise(SQL_HANDLE_STMT, stmt, sql);
        if (columns > 0 && wantRows) {
            // The result owns the handle from here on, also when it fails to describe
            // its columns (it frees the handle then).
            const SQLHSTMT handle = stmt;
            stmt = SQL_NULL_HSTMT;
            return std::make_unique<OdbcCursor>(*this, handle, sql, columns);
        }
        if (columns == 0 && rc != SQL_NO_DATA) {
            SQLLEN n = 0;
            // The last count wins: an update of 3 rows followed by an insert of 1 gives 1. A count
            // the driver does not know is -1 and becomes 0.
            if (SQL_SUCCEEDED(SQLRowCount(stmt, &n)) && affected) *affected = n > 0 ? int(n) : 0;
        }
        // Also discards the rows of a result nobody asked for. A later statement that fails shows
        // its error here and not at SQLExecDirectW.
        rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_STMT, stmt, sql);
    }
    return nullptr;
}

}  // namespace

// Every failure on the way, including that of the USE statement, is thrown as Kind::Connection, so
// a caller needs to handle one kind only.
std::unique_ptr<Session> OpenOdbcSession(const ConnectionInfo& info, const ConnectionOptions& options) {
    SQLHENV env = environment();
    if (!env) throw DbError(QStringLiteral("The ODBC driver manager is not available"), {}, DbError::Kind::Connection);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        // There is no connection handle yet, so the reason is on the environment.
        const Diagnostics d = diagnostics(SQL_HANDLE_ENV, env);
        throw DbError(d.message, {}, DbError::Kind::Connection);
    }
    // Zero or a negative number selects 15 seconds. The limit has to be set before connecting to
    // have an effect.
    const int login = options.loginTimeout > 0 ? options.loginTimeout : 15;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login)), 0);
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(wide(info.odbcString)),
                                           SQLSMALLINT(info.odbcString.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // Read before the handle is freed, because the records go with it. The connection was
        // never made, so there is nothing to disconnect.
        const Diagnostics d = diagnostics(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        throw DbError(d.message, {}, DbError::Kind::Connection);
    }
    // From here the session owns the handle, and an exception below disconnects and frees it.
    auto session = std::make_unique<OdbcSession>(dbc);
    const QString database = info.databaseName.trimmed();
    if (!database.isEmpty()) {
        // Every connection uses the configured database as its default.
        QString name = database;
        // USE takes no parameter, so the name goes into the text in brackets, with each ']'
        // doubled: 'a]b' becomes [a]]b].
        name.replace(u']', QStringLiteral("]]"));
        try {
            int ignored = 0;
            session->run(QStringLiteral("USE [%1]").arg(name), {}, options.commandTimeout, false, &ignored);
        } catch (const DbError& e) {
            throw DbError(e.message(), {}, DbError::Kind::Connection);
        }
    }
    return session;
}

}  // namespace zldr::db::detail
