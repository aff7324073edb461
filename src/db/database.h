#pragma once
// The database access every command and the schema worker use: one connection per
// command and thread, statements bound to it, typed parameters, one-level transactions.
// Two engines sit behind it: embedded SQLite (QSQLITE) and SQL Server over ODBC (QODBC).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zldr::db {

enum class Engine { Sqlite, Mssql };

// Everything needed to open a connection. Built by the host from the settings and
// replaced as a whole when they change.
struct ConnectionInfo {
    Engine engine = Engine::Sqlite;
    QString oleDbString;   // the documented connection string; never logged
    QString odbcString;    // Mssql: the ODBC connection string
    QString sqliteFile;    // Sqlite: the database file
    QString databaseName;  // default database of every connection
};

// Every failing operation raises this; what() and message() carry the engine's text.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// True for the integer QMetaType ids (booleans are not integers here).
bool IsIntegerType(int metaTypeId);

// The message of a failure as the engine or the program reports it.
QString ErrorMessage(const std::exception& e);

class Statement;

class Connection {
public:
    explicit Connection(ConnectionInfo info);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionInfo& info() const { return info_; }
    Engine engine() const { return info_.engine; }

    // Command time-out in seconds for statements of this connection (30 unless set).
    void setCommandTimeout(int seconds);
    int commandTimeout() const { return timeout_; }
    // SQL Server only: how long open() waits for the server (15 unless set).
    void setLoginTimeout(int seconds);
    int loginTimeout() const { return loginTimeout_; }

    void open();
    bool isOpen() const;
    void close();

    // One level only: begin() while a transaction is open is an error.
    bool inTransaction() const { return inTransaction_; }
    void begin();
    void commit();
    void rollback();

    // Internal: the Qt connection name.
    const QString& qtName() const { return name_; }

private:
    ConnectionInfo info_;
    QString name_;
    int timeout_ = 30;
    int loginTimeout_ = 15;
    bool inTransaction_ = false;
    bool opened_ = false;
};

// A value read from the current row.
class Field {
public:
    Field() = default;
    Field(QString name, QVariant value, bool numeric) : name_(std::move(name)), value_(std::move(value)), numeric_(numeric) {}
    const QString& name() const { return name_; }
    const QVariant& value() const { return value_; }
    bool isNull() const { return value_.isNull(); }
    // True for columns of a numeric type (decimal values may arrive as text from ODBC).
    bool isNumeric() const { return numeric_; }
    QString asText() const;         // NULL gives ""
    qint64 asInt() const;           // NULL or blank gives 0; text that is no number is an error
    QDateTime asDateTime() const;   // NULL gives an invalid QDateTime

private:
    QString name_;
    QVariant value_;
    bool numeric_ = false;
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
    const QString& text() const { return text_; }
    void setCommandTimeout(int seconds) { timeout_ = seconds; }

    void clearParameters();
    void addText(const QString& value);
    void addInt(qint64 value);
    void addDecimal(double value);
    void addDateTime(const QDateTime& value);
    void addNull();

    // Runs the text without a result set; yields the number of rows affected
    // (of the last statement of a batch).
    int execute();
    // Runs the text and positions on the first row of its (last) result set; a text
    // without one opens empty.
    void open();
    void close();
    bool isOpen() const { return open_; }

    bool atEnd() const;
    void next();
    int recordCount() const;
    // Moves to the first row whose named column equals value exactly; false when none.
    bool locate(const QString& column, const QString& value);

    int fieldCount() const;
    Field field(int index) const;                           // by position, with its column name
    Field field(const QString& name) const;                 // error when missing
    std::optional<Field> findField(const QString& name) const;  // nothing when missing
    QStringList columnNames() const { return columns_; }

private:
    int run(bool keepRows);
    int columnIndex(const QString& name) const;
    void requireRow() const;

    Connection& connection_;
    QString text_;
    std::vector<QVariant> params_;
    int timeout_ = -1;
    bool open_ = false;
    QStringList columns_;
    std::vector<bool> numeric_;
    std::vector<std::vector<QVariant>> rows_;
    int pos_ = 0;
};

// The embedded engine's date-time text, "YYYY-MM-DD HH:MM:SS".
QString sqliteDateTimeText(const QDateTime& value);
// Reads the embedded engine's date-time text back; invalid when it is not one.
QDateTime parseSqliteDateTime(const QString& text);

}  // namespace zldr::db
