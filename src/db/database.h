#pragma once
// The database access every command and the schema worker use: one connection per
// command and thread, statements bound to it, typed parameters, one-level transactions.
// Two engines sit behind it, each through its own C interface: embedded SQLite and SQL
// Server over ODBC (unixODBC with FreeTDS, or another ODBC driver).
//
// Results are forward-only cursors: rows come from the engine as they are read, so a
// result of any size costs the memory of one row. openBuffered() reads a (small) result
// whole, for callers that need its record count or locate().
//
// Dependent results while a main result is open: SQLite serves any number of open
// results on one connection. FreeTDS serves one active result per connection, so on SQL
// Server a second open() while a result is still being read fails with a clear error;
// a command that merges a main result with dependent ones reads the dependent results on
// a second connection of its own (ExchangeContext::dependentDatabase()), or reads a small
// dependent set whole before it opens the main result.

#include "base/error.h"
#include "db/datetime.h"
#include "db/sql.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace zldr::db {

// Everything needed to open a connection. Built by the host from the settings and
// replaced as a whole when they change.
struct ConnectionInfo {
    Engine engine = Engine::Sqlite;
    QString oleDbString;   // the documented connection string; never logged
    QString odbcString;    // Mssql: the ODBC connection string
    QString sqliteFile;    // Sqlite: the database file
    QString databaseName;  // default database of every connection
};

// Given before open(); a command family that needs its own time-out asks for it here.
struct ConnectionOptions {
    int commandTimeout = 30;  // seconds per statement; 0: no limit
    int loginTimeout = 15;    // SQL Server: seconds open() waits for the server
};

// Every failing operation raises this: the program's one error type, of kind Database
// (the statement failed; the connection is still usable) or Connection (it could not be
// opened or was lost). message() carries the engine's text, sql() the statement that
// failed (empty for connection operations).
class DbError : public Error {
public:
    enum class Kind {
        Statement,   // ErrorKind::Database
        Connection,  // ErrorKind::Connection
    };
    explicit DbError(const QString& message, QString sql = {}, Kind kind = Kind::Statement)
        : Error(kind == Kind::Connection ? ErrorKind::Connection : ErrorKind::Database, message, std::move(sql)) {}
};

// True for the integer QMetaType ids (booleans are not integers here).
bool IsIntegerType(int metaTypeId);

// The message of a failure as the engine or the program reports it.
QString ErrorMessage(const std::exception& e);

enum class ValueType : std::uint8_t {
    Null,
    Integer,
    Float,
    Decimal,   // an exact decimal number as text ("12.5000"), as SQL Server sends them
    Text,      // UTF-8
    DateTime,
    Time,      // a time of day without a date
    Bool,
    Blob,
};

// A value of the current row, as the engine gave it. Text and blob bytes stay valid
// until the cursor moves or closes.
struct Value {
    ValueType type = ValueType::Null;
    std::int64_t integer = 0;  // Integer, Bool
    double real = 0;           // Float
    DateTime dateTime;         // DateTime, Time
    std::string_view bytes;    // Text, Decimal, Blob

    bool isNull() const { return type == ValueType::Null; }
    bool isNumber() const {
        return type == ValueType::Integer || type == ValueType::Float || type == ValueType::Decimal;
    }
};

// A value read from the current row, with its column name; it owns its data.
class Field {
public:
    Field() = default;
    Field(QString name, const Value& value, bool numericColumn);
    const QString& name() const { return name_; }
    ValueType type() const { return type_; }
    bool isNull() const { return type_ == ValueType::Null; }
    // True for numbers, and for nulls of a numeric column.
    bool isNumeric() const { return numeric_; }
    QString asText() const;        // NULL gives ""
    qint64 asInt() const;          // NULL or blank gives 0; text that is no number is an error
    QDateTime asDateTime() const;  // NULL gives an invalid QDateTime
    std::optional<DateTime> asDateTimeParts() const;
    QVariant toVariant() const;    // NULL gives a null QVariant

private:
    QString name_;
    ValueType type_ = ValueType::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    DateTime dateTime_;
    QByteArray bytes_;
    bool numeric_ = false;
};

namespace detail {
class Session;
class Result;
struct Param;
}  // namespace detail

class Connection {
public:
    explicit Connection(ConnectionInfo info, ConnectionOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionInfo& info() const { return info_; }
    Engine engine() const { return info_.engine; }
    const ConnectionOptions& options() const { return options_; }

    // Before open(); statements may still set their own time-out.
    void setCommandTimeout(int seconds) { options_.commandTimeout = seconds; }
    int commandTimeout() const { return options_.commandTimeout; }
    void setLoginTimeout(int seconds) { options_.loginTimeout = seconds; }
    int loginTimeout() const { return options_.loginTimeout; }

    // DbError of kind Connection when the database cannot be reached. An embedded
    // database connection closed earlier may be handed out again, already open.
    void open();
    bool isOpen() const;
    void close();

    // One level only: begin() while a transaction is open is an error. On SQLite the
    // write lock is taken at begin(), so a check-then-update cannot race.
    bool inTransaction() const;
    void begin();
    void commit();
    void rollback();

    // Internal: the engine session of an open connection.
    detail::Session& session();

private:
    friend class Statement;  // its cursor calls are checked too
    void checkThread() const;

    ConnectionInfo info_;
    ConnectionOptions options_;
    std::unique_ptr<detail::Session> session_;
    std::thread::id owner_;
};

// Begins a transaction on construction and rolls it back on destruction unless it was
// committed. Errors of that rollback are swallowed: the error that unwound matters.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    Connection& connection_;
    bool active_ = false;
};

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The text may hold several statements separated by line breaks; it runs as one batch.
    // Parameters are positional "?" placeholders, bound in order across the whole text.
    void setText(const QString& sql);
    // The twin's text for this connection's engine; DbError when it has none there.
    void setText(const Sql& sql);
    const QString& text() const { return text_; }
    void setCommandTimeout(int seconds) { timeout_ = seconds; }

    void clearParameters();
    void addText(const QString& value);
    void addInt(qint64 value);
    void addDecimal(double value);
    void addDateTime(const QDateTime& value);  // whole seconds; invalid: NULL
    void addNull();

    // Runs the text without a result set; yields the number of rows affected (of the
    // last statement of a batch that changed rows).
    int execute();
    // Runs the text and positions on the first row of its first result set; statements
    // of the text after that result run when the result is closed. A text without a
    // result opens empty.
    void open();
    // The same, with the whole result read at once: recordCount() and locate() work.
    void openBuffered();
    // Closes the result; statements of the text left after it run now (and may fail).
    void close();
    bool isOpen() const { return open_; }

    bool atEnd() const { return atEnd_; }
    void next();
    // Buffered results only.
    int recordCount() const;
    // Buffered results only: moves to the first row whose named column equals value
    // exactly; false (and the row stays) when none.
    bool locate(const QString& column, const QString& value);

    int fieldCount() const;
    const QString& columnName(int index) const;
    QStringList columnNames() const;
    // The engine's value at a position of the current row; valid until the cursor moves.
    Value value(int index) const;
    Field field(int index) const;                               // by position, with its column name
    Field field(const QString& name) const;                     // error when missing
    std::optional<Field> findField(const QString& name) const;  // nothing when missing

private:
    void run(bool wantRows, bool buffered, int* affected);
    int columnIndex(const QString& name) const;
    void requireRow() const;
    [[noreturn]] void fail(const DbError& e) const;

    Connection& connection_;
    QString text_;
    std::vector<detail::Param> params_;
    int timeout_ = -1;
    std::unique_ptr<detail::Result> result_;
    bool open_ = false;
    bool atEnd_ = true;
    bool buffered_ = false;
};

// --- embedded database files ------------------------------------------------------------

// Folds the write-ahead log into the database file and empties it, so that the file alone
// holds every committed change; the connections kept for reuse on that file are closed
// first. A file that does not exist is left alone. Returns an error text, empty on success.
QString CheckpointDatabaseFile(const QString& file);

// Copies the database file to target with the engine's online backup: a consistent copy
// of what was committed, taken while other connections go on reading and writing. The
// copy is written aside, made to stand alone (no -wal file of its own) and then renamed
// over target. Returns an error text, empty on success.
QString BackupDatabaseFile(const QString& file, const QString& target);

}  // namespace zldr::db
