// The embedded engine through SQLite's own C interface: prepared statements kept per
// connection, rows stepped one at a time, a statement time-out by progress handler.

#include "db/engine.h"
#include "db/file_checks.h"
#include "db/sqlite_support.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <list>
#include <unordered_map>
#include <unordered_set>

namespace zldr::db::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A soft limit: evict() drops idle texts above it, but entries in use stay, so the cache can be
// larger for a while.
constexpr std::size_t kCachedTexts = 64;
const char* const kTimeoutMessage = "Query timeout expired";
const char* const kRolledBackMessage = "The transaction was rolled back by the database";

// Errors after which the file cannot be trusted to answer: the connection counts as lost.
bool isConnectionError(int rc) {
    // Extended result codes keep the primary code in the low byte: SQLITE_IOERR_READ is 266, and
    // 266 & 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
        return true;
    default:
        return false;
    }
}

// Looks for type names anywhere in the declared column type, in either case: "decimal(10,2)" is
// raised to "DECIMAL(10,2)" and matches on DEC. SQLite has no declared type for an expression such
// as count(*), so null counts as not numeric.
bool numericDeclaration(const char* decl) {
    if (!decl) return false;
    const QByteArray d = QByteArray(decl).toUpper();
    return d.contains("INT") || d.contains("REAL") || d.contains("FLOA") || d.contains("DOUB") ||
           d.contains("DEC") || d.contains("NUM") || d.contains("MONEY");
}

class SqliteCursor;

// The prepared pieces of one statement text.
struct Prepared {
    // Raw handles in the order of the text; finalizeAll() must run before the struct goes.
    std::vector<sqlite3_stmt*> pieces;
    bool complete = false;  // every piece of the text is prepared
    // A sqlite3_stmt has one cursor and one set of bindings, so an entry serves one run or one
    // open result at a time.
    bool inUse = false;
    int placeholders = 0;
};

class SqliteSession final : public Session {
public:
    explicit SqliteSession(sqlite3* db) : db_(db), openedReadOnly_(sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_progress_handler(db_, 1000, &SqliteSession::onProgress, this);
    }

    ~SqliteSession() override {
        detachCursors();
        for (auto& [text, p] : cache_) finalizeAll(*p);
        for (Prepared* p : loose_) {
            finalizeAll(*p);
            delete p;
        }
        sqlite3_close_v2(db_);
    }

    std::unique_ptr<Cursor> run(const QString& sql, const std::vector<Param>& params, int timeoutSeconds,
                                bool wantRows, int* affected) override;

    // Piece by piece, each finalized at once: nothing is stepped, nothing is cached. (A
    // prepare runs no program, so the time-out has nothing to interrupt; the busy timeout
    // bounds its wait for the schema.)
    void prepare(const QString& sql, int /*timeoutSeconds*/) override {
        const QByteArray utf8 = sql.toUtf8();
        int offset = 0;
        while (offset < utf8.size()) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            const int rc = sqlite3_prepare_v2(db_, utf8.constData() + offset, int(utf8.size() - offset), &stmt, &tail);
            if (rc != SQLITE_OK) {
                const QString message = errorText(rc);
                sqlite3_finalize(stmt);
                raise(rc, message, sql);
            }
            sqlite3_finalize(stmt);
            offset = tail ? int(tail - utf8.constData()) : int(utf8.size());
        }
    }

    ServerProduct product() override {
        return {QStringLiteral("SQLite"), QString::fromLatin1(sqlite3_libversion())};
    }

    bool inTransaction() const override { return inTransaction_; }

    void begin() override {
        // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not at
        // the first write. The flag is set only after success.
        exec("BEGIN IMMEDIATE");
        inTransaction_ = true;
    }

    void commit() override {
        if (sqlite3_get_autocommit(db_)) {
            // The engine already ended it (an error that rolls back by itself).
            inTransaction_ = false;
            throw DbError(QString::fromLatin1(kRolledBackMessage));
        }
        try {
            exec("COMMIT");
        } catch (const DbError&) {
            inTransaction_ = !sqlite3_get_autocommit(db_);
            throw;
        }
        inTransaction_ = false;
    }

    void rollback() override {
        inTransaction_ = false;
        if (sqlite3_get_autocommit(db_)) return;
        // Open cursors would keep a read transaction alive; they end with it.
        detachCursors();
        exec("ROLLBACK");
    }

    bool alive() const override { return !broken_; }

    bool resetForReuse() override {
        if (!fitToWrite()) return false;
        detachCursors();
        if (!sqlite3_get_autocommit(db_)) return false;
        // Temporary objects would be seen by the next command: such a connection closes.
        try {
            std::unique_ptr<Cursor> r = run(QStringLiteral("select 1 from sqlite_temp_master limit 1"), {}, 0, true, nullptr);
            if (r && r->fetch()) return false;
        } catch (const DbError&) {
            return false;
        }
        clearDeadline();
        return true;
    }

    bool stillCurrent() override {
        if (!fitToWrite()) return false;
        // A session on a deleted or replaced file would write where nobody reads.
        int moved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
        return moved == 0;
    }

    // --- used by results ------------------------------------------------------------

    void setDeadline(int timeoutSeconds) {
        // Each call starts a new allowance and forgets an earlier time-out. Zero or less means no
        // limit.
        timedOut_ = false;
        deadline_ = timeoutSeconds > 0 ? Clock::now() + std::chrono::seconds(timeoutSeconds)
                                       : Clock::time_point::max();
    }

    void clearDeadline() { deadline_ = Clock::time_point::max(); }

    // The message of the failure just reported, read before anything resets it.
    QString errorText(int rc) {
        // The interrupt code alone does not prove a time-out; only onProgress() sets timedOut_.
        // clearDeadline() leaves that flag alone, so the deadline may be cleared before the text
        // is asked for.
        if ((rc & 0xff) == SQLITE_INTERRUPT && timedOut_) return QString::fromLatin1(kTimeoutMessage);
        return QString::fromUtf8(sqlite3_errmsg(db_));
    }

    [[noreturn]] void raise(int rc, const QString& message, const QString& sql) {
        timedOut_ = false;
        noteReadOnly(rc);
        if (isConnectionError(rc)) {
            broken_ = true;
            throw DbError(message, sql, DbError::Kind::Connection);
        }
        throw DbError(message, sql);
    }

    // Steps a piece to its end, rows discarded.
    void stepToDone(sqlite3_stmt* stmt, const QString& sql, int* affected) {
        const long long before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        clearDeadline();
        if (rc != SQLITE_DONE) {
            const QString message = errorText(rc);
            sqlite3_reset(stmt);
            raise(rc, message, sql);
        }
        // sqlite3_changes keeps the count of the last DML: only trust it when rows changed.
        if (affected) *affected = sqlite3_total_changes64(db_) != before ? int(sqlite3_changes64(db_)) : 0;
        sqlite3_reset(stmt);
    }

    // next runs on across the pieces, while SQLite numbers the parameters of each piece from 1.
    // With two marks in the first piece and one in the second, params[0] and params[1] go to the
    // first, and params[2] becomes parameter 1 of the second.
    void bind(sqlite3_stmt* stmt, const std::vector<Param>& params, std::size_t& next, const QString& sql) {
        const int n = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= n; ++i) {
            // run() has compared the totals already; this catches texts that SQLite counts
            // differently. A numbered "?3" is one mark for CountPlaceholders() but makes three
            // parameters here.
            if (next >= params.size()) throw DbError(QStringLiteral("Too few parameter values"), sql);
            const Param& p = params[next++];
            int rc = SQLITE_OK;
            switch (p.kind) {
            case Param::Kind::Null: rc = sqlite3_bind_null(stmt, i); break;
            case Param::Kind::Integer: rc = sqlite3_bind_int64(stmt, i, p.integer); break;
            case Param::Kind::Real: rc = sqlite3_bind_double(stmt, i, p.real); break;
            case Param::Kind::Text: {
                const QByteArray utf8 = p.text.toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone before the
                // statement is stepped.
                rc = sqlite3_bind_text(stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                break;
            }
            case Param::Kind::DateTime: {
                std::string s;
                AppendIsoDateTime(s, p.dateTime);
                rc = sqlite3_bind_text(stmt, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
                break;
            }
            }
            if (rc != SQLITE_OK) raise(rc, errorText(rc), sql);
        }
    }

    // Prepares the piece that starts at the given byte offset of the text; null at the end.
    sqlite3_stmt* prepareNext(const QByteArray& utf8, int& offset, const QString& sql) {
        while (offset < utf8.size()) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            // Compiles one statement and sets tail just behind it. For "select 1; -- x" the first
            // call returns the select and moves offset to 9; the next finds only a comment, gets
            // no statement and ends with null.
            const int rc = sqlite3_prepare_v3(db_, utf8.constData() + offset, int(utf8.size() - offset),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
            if (rc != SQLITE_OK) {
                const QString message = errorText(rc);
                if (stmt) sqlite3_finalize(stmt);
                raise(rc, message, sql);
            }
            offset = tail ? int(tail - utf8.constData()) : int(utf8.size());
            if (stmt) return stmt;  // null: blanks or a comment only
        }
        return nullptr;
    }

    // Hands out an entry marked as in use, which must go back through release() once.
    Prepared& acquire(const QString& sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end() && !it->second->inUse) {
            lru_.remove(sql);
            lru_.push_front(sql);
            it->second->inUse = true;
            return *it->second;
        }
        // Not cached, or already in use by an open result of this very text.
        auto* p = new Prepared;
        p->placeholders = CountPlaceholders(sql);
        // Set before the entry joins the cache, so evict() below cannot pick the one about to be
        // returned.
        p->inUse = true;
        if (it == cache_.end()) {
            cache_.emplace(sql, std::unique_ptr<Prepared>(p));
            lru_.push_front(sql);
            evict();
        } else {
            loose_.insert(p);
        }
        return *p;
    }

    // The reset closes the cursors and makes the pieces bindable again, as SQLite refuses to bind
    // a statement in mid-run. p may be deleted here, so callers must not touch it afterwards.
    void release(Prepared& p) {
        p.inUse = false;
        for (sqlite3_stmt* s : p.pieces) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
        if (loose_.erase(&p)) {
            finalizeAll(p);
            delete &p;
            return;
        }
        // complete is set only at the end of the text, so a newly prepared entry whose result is
        // dropped before finish() leaves the cache too.
        if (!p.complete) {
            // A text that failed half-way is prepared anew next time.
            for (auto it = cache_.begin(); it != cache_.end(); ++it) {
                if (it->second.get() == &p) {
                    finalizeAll(p);
                    lru_.remove(it->first);
                    cache_.erase(it);
                    return;
                }
            }
        }
    }

    void addCursor(SqliteCursor* r) { cursors_.insert(r); }
    void removeCursor(SqliteCursor* r) { cursors_.erase(r); }

    sqlite3* handle() const { return db_; }

private:
    static int onProgress(void* self) {
        auto* s = static_cast<SqliteSession*>(self);
        if (s->deadline_ != Clock::time_point::max() && Clock::now() > s->deadline_) {
            s->timedOut_ = true;
            // A non-zero return makes the running sqlite3_step stop with SQLITE_INTERRUPT.
            return 1;
        }
        return 0;
    }

    void exec(const char* sql) {
        clearDeadline();
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc == SQLITE_OK) return;
        const QString message = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_free(err);
        noteReadOnly(rc);
        if (isConnectionError(rc)) {
            broken_ = true;
            throw DbError(message, {}, DbError::Kind::Connection);
        }
        throw DbError(message);
    }

    static void finalizeAll(Prepared& p) {
        for (sqlite3_stmt* s : p.pieces) sqlite3_finalize(s);
        p.pieces.clear();
    }

    // Each round searches from the least recently used end and drops one idle entry. If all are in
    // use it gives up, and the next new text tries again.
    void evict() {
        while (cache_.size() > kCachedTexts) {
            bool evicted = false;
            for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {
                auto c = cache_.find(*it);
                if (c == cache_.end() || c->second->inUse) continue;
                finalizeAll(*c->second);
                cache_.erase(c);
                // The base() of a reverse iterator points one element further on; next() makes up
                // for that, so the element at it is erased.
                lru_.erase(std::next(it).base());
                evicted = true;
                break;
            }
            if (!evicted) return;
        }
    }

    void detachCursors();

    // A session that could not write stays unable to even once the file can be written
    // again: it is closed rather than kept, so the next command opens afresh.
    void noteReadOnly(int rc) {
        if ((rc & 0xff) == SQLITE_READONLY) refusedWrite_ = true;
    }
    bool fitToWrite() const { return !broken_ && !openedReadOnly_ && !refusedWrite_; }

    sqlite3* db_;
    const bool openedReadOnly_;  // the engine fell back to reading only (no write access)
    bool refusedWrite_ = false;  // a write failed as read-only
    bool inTransaction_ = false;
    bool broken_ = false;
    bool timedOut_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    std::unordered_map<QString, std::unique_ptr<Prepared>> cache_;
    std::list<QString> lru_;
    std::unordered_set<Prepared*> loose_;
    std::unordered_set<SqliteCursor*> cursors_;
};

class SqliteCursor final : public Cursor {
public:
    SqliteCursor(SqliteSession& session, Prepared& prepared, QByteArray utf8, int offset, std::size_t piece,
                 std::vector<Param> params, std::size_t nextParam, QString sql, int timeout)
        : session_(&session),
          prepared_(&prepared),
          utf8_(std::move(utf8)),
          offset_(offset),
          piece_(piece),
          params_(std::move(params)),
          nextParam_(nextParam),
          sql_(std::move(sql)),
          timeout_(timeout) {
        stmt_ = prepared_->pieces[piece_];
        const int n = sqlite3_column_count(stmt_);
        columns_.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            columns_.push_back({QString::fromUtf8(sqlite3_column_name(stmt_, i)),
                                numericDeclaration(sqlite3_column_decltype(stmt_, i))});
        session_->addCursor(this);
    }

    ~SqliteCursor() override { detach(); }

    bool fetch() override {
        if (!session_) throw DbError(QStringLiteral("The connection is closed"), sql_);
        // Another sqlite3_step after SQLITE_DONE would start the query over. The session stays
        // attached at the end of the rows, because finish() may still have pieces to run.
        if (done_) return false;
        session_->setDeadline(timeout_);
        const int rc = sqlite3_step(stmt_);
        session_->clearDeadline();
        if (rc == SQLITE_ROW) return true;
        done_ = true;
        if (rc == SQLITE_DONE) return false;
        // detach() clears session_ and may finalize stmt_, so the session and the message are
        // taken first.
        SqliteSession& s = *session_;
        const QString message = s.errorText(rc);
        sqlite3_reset(stmt_);
        detach();
        s.raise(rc, message, sql_);
    }

    Value value(int column) const override {
        // Detached, the statement may be finalized already.
        if (!session_) throw DbError(QStringLiteral("The connection is closed"), sql_);
        Value v;
        switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            v.type = ValueType::Integer;
            v.integer = sqlite3_column_int64(stmt_, column);
            break;
        case SQLITE_FLOAT:
            v.type = ValueType::Float;
            v.real = sqlite3_column_double(stmt_, column);
            break;
        case SQLITE_TEXT: {
            v.type = ValueType::Text;
            // The pointer belongs to the statement and holds only until its next step or reset.
            // The length is asked for afterwards, because reading the text may convert the value.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            v.bytes = std::string_view(p ? p : "", std::size_t(sqlite3_column_bytes(stmt_, column)));
            break;
        }
        case SQLITE_BLOB: {
            v.type = ValueType::Blob;
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
            v.bytes = std::string_view(p ? p : "", std::size_t(sqlite3_column_bytes(stmt_, column)));
            break;
        }
        default:
            break;
        }
        return v;
    }

    void finish() override {
        if (!session_) return;
        SqliteSession& s = *session_;
        sqlite3_reset(stmt_);
        // The rest of the text runs now, piece by piece.
        try {
            for (std::size_t i = piece_ + 1;; ++i) {
                sqlite3_stmt* stmt;
                if (i < prepared_->pieces.size()) {
                    stmt = prepared_->pieces[i];
                } else if (prepared_->complete) {
                    break;
                } else {
                    stmt = s.prepareNext(utf8_, offset_, sql_);
                    if (!stmt) {
                        prepared_->complete = true;
                        break;
                    }
                    prepared_->pieces.push_back(stmt);
                }
                s.bind(stmt, params_, nextParam_, sql_);
                s.setDeadline(timeout_);
                s.stepToDone(stmt, sql_, nullptr);
            }
        } catch (const std::exception&) {
            detach();
            throw;
        }
        detach();
    }

    // The connection goes away or ends its transaction: this result can read no more.
    void detach() {
        if (!session_) return;
        session_->removeCursor(this);
        session_->release(*prepared_);
        session_ = nullptr;
        done_ = true;
    }

private:
    SqliteSession* session_;
    Prepared* prepared_;
    QByteArray utf8_;
    // Byte position in utf8_ where the text not yet prepared begins.
    int offset_;
    std::size_t piece_;
    std::vector<Param> params_;
    std::size_t nextParam_;
    QString sql_;
    // In seconds, granted anew to each fetch() and each later piece; time the caller spends
    // between rows does not count.
    int timeout_;
    sqlite3_stmt* stmt_ = nullptr;
    bool done_ = false;
};

void SqliteSession::detachCursors() {
    while (!cursors_.empty()) (*cursors_.begin())->detach();
}

std::unique_ptr<Cursor> SqliteSession::run(const QString& sql, const std::vector<Param>& params,
                                           int timeoutSeconds, bool wantRows, int* affected) {
    if (affected) *affected = 0;
    // The engine ended the transaction by itself (an interrupted or failed write): what
    // follows would be committed at once, out of the caller's transaction.
    if (inTransaction_ && sqlite3_get_autocommit(db_))
        throw DbError(QString::fromLatin1(kRolledBackMessage), sql);
    Prepared& p = acquire(sql);
    if (p.placeholders != int(params.size())) {
        const int needed = p.placeholders;
        release(p);
        throw DbError(QStringLiteral("The statement has %1 parameters but %2 values were given")
                          .arg(needed)
                          .arg(params.size()),
                      sql);
    }
    QByteArray utf8;
    int offset = 0;
    if (!p.complete) utf8 = sql.toUtf8();
    std::size_t nextParam = 0;
    try {
        for (std::size_t i = 0;; ++i) {
            sqlite3_stmt* stmt;
            if (i < p.pieces.size()) {
                stmt = p.pieces[i];
            } else if (p.complete) {
                break;
            } else {
                // Pieces are prepared as they come: a later one may use what an earlier made.
                stmt = prepareNext(utf8, offset, sql);
                if (!stmt) {
                    p.complete = true;
                    break;
                }
                p.pieces.push_back(stmt);
            }
            bind(stmt, params, nextParam, sql);
            if (wantRows && sqlite3_column_count(stmt) > 0) {
                return std::make_unique<SqliteCursor>(*this, p, std::move(utf8), offset, i, params, nextParam, sql,
                                                      timeoutSeconds);
            }
            setDeadline(timeoutSeconds);
            stepToDone(stmt, sql, affected);
        }
    } catch (const std::exception&) {
        release(p);
        throw;
    }
    release(p);
    return nullptr;
}

// A reader of a database in WAL mode needs the log's shared-memory file, which it creates
// when there is none. Where it cannot (the folder is not writable) and there is no log
// nor rollback journal, no writer is at work: the file alone is the whole database, and
// it is read as it is, without the shared memory.
bool readAsSnapshot(const QString& file) {
    const QFileInfo info(file);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) != 0 &&
           !QFileInfo::exists(file + QStringLiteral("-wal")) && !QFileInfo::exists(file + QStringLiteral("-journal")) &&
           !QFileInfo::exists(file + QStringLiteral("-shm"));
}

}  // namespace

std::unique_ptr<Session> OpenSqliteSession(const ConnectionInfo& info, const ConnectionOptions& options, bool create) {
    sqlite3* db = nullptr;
    QByteArray path = info.sqliteFile.toUtf8();
    sqlite::InitialiseLibrary();
    // One thread at a time uses a connection: the engine's own locking is not needed.
    int flags = (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
    if (options.readOnly && readAsSnapshot(info.sqliteFile)) {
        path = "file:" + QUrl::toPercentEncoding(QFileInfo(info.sqliteFile).absoluteFilePath(), "/") + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(path.constData(), &db, flags, nullptr);
    Status problem = rc == SQLITE_OK
                         ? sqlite::configure(db, options.readOnly)
                         : Status::error(ErrorKind::Connection, db ? QString::fromUtf8(sqlite3_errmsg(db))
                                                                   : QString::fromUtf8(sqlite3_errstr(rc)));
    if (!problem.isOk()) {
        const int systemError = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close_v2(db);
        throw DbError(OpenFailureMessage(info.sqliteFile, problem.message(), systemError), {},
                      DbError::Kind::Connection);
    }
    return std::make_unique<SqliteSession>(db);
}

}  // namespace zldr::db::detail
