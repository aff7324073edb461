#pragma once
// Inside the database layer: what an engine session offers the Connection and Statement
// classes. One session is one engine connection, used by one thread at a time.

#include "db/connection.h"
#include "db/values.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace zldr::db::detail {

struct Param {
    enum class Kind { Null, Text, Integer, Real, DateTime };
    Kind kind = Kind::Null;
    QString text;
    std::int64_t integer = 0;
    double real = 0;
    DateTime dateTime;
};

// A value that owns its bytes: a row kept for later, or a column slot of the current row.
struct OwnedValue {
    ValueType type = ValueType::Null;
    std::int64_t integer = 0;
    double real = 0;
    DateTime dateTime;
    std::string bytes;

    void assign(const Value& v) {
        type = v.type;
        integer = v.integer;
        real = v.real;
        dateTime = v.dateTime;
        bytes.assign(v.bytes.data(), v.bytes.size());
    }
    Value view() const {
        Value v;
        v.type = type;
        v.integer = integer;
        v.real = real;
        v.dateTime = dateTime;
        v.bytes = bytes;
        return v;
    }
};

struct Column {
    QString name;
    bool numeric = false;  // the column's declared type is a number
};

// One open result. Rows come from the engine one fetch() at a time.
class Cursor {
public:
    virtual ~Cursor() = default;
    const std::vector<Column>& columns() const { return columns_; }
    // Moves to the next row; false once there is none.
    virtual bool fetch() = 0;
    virtual Value value(int column) const = 0;
    // Runs what is left of the text after this result; may raise DbError.
    virtual void finish() = 0;
    // Only for results read whole.
    virtual int rowCount() const { return -1; }
    virtual bool seek(int /*row*/) { return false; }
    virtual int position() const { return -1; }

protected:
    std::vector<Column> columns_;
};

class Session {
public:
    virtual ~Session() = default;

    // Runs sql with params. When wantRows and a statement of the text yields columns,
    // returns its result open before its first row; otherwise null. affected: rows
    // changed by the last statement that changed rows.
    virtual std::unique_ptr<Cursor> run(const QString& sql, const std::vector<Param>& params,
                                        int timeoutSeconds, bool wantRows, int* affected) = 0;

    // Compiles sql without running it; DbError with the engine's message when it does not
    // compile. An ODBC driver may defer compiling until a statement runs (FreeTDS does,
    // the SQLite driver for anything but a query): the call then only checks what the
    // driver checks.
    virtual void prepare(const QString& sql, int timeoutSeconds) = 0;
    virtual ServerProduct product() = 0;

    virtual bool inTransaction() const = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // False once the engine connection is known to be broken.
    virtual bool alive() const = 0;
    // Made ready for the next user: open results dropped, nothing left that a later
    // command could see. False when the session is not fit for reuse.
    virtual bool resetForReuse() { return false; }
    // Asked before a kept session is used again after a pause: false when it is broken,
    // or on the embedded engine when it cannot write (opened read-only, or a write was
    // refused as read-only) or the file it was opened on is gone from its place (deleted
    // or replaced). Costs a file-system check.
    virtual bool stillCurrent() { return alive(); }
};

// create: the file may be created when it does not exist; options.readOnly: it is opened
// for reading only (and never created). A failure is a DbError of kind
// Connection whose message names the file, the system's reason and what to fix.
std::unique_ptr<Session> OpenSqliteSession(const ConnectionInfo& info, const ConnectionOptions& options, bool create);
std::unique_ptr<Session> OpenOdbcSession(const ConnectionInfo& info, const ConnectionOptions& options);

}  // namespace zldr::db::detail
