#pragma once
// The database layer's failure: the program's one error type (base/error.h), of kind
// Database (the statement failed; the connection is still usable) or Connection (it could
// not be opened or was lost). message() carries the engine's text, sql() the statement
// that failed (empty for connection operations).

#include "base/error.h"

#include <QString>

#include <exception>

namespace zldr::db {

class DbError : public Error {
public:
    enum class Kind {
        Statement,   // ErrorKind::Database
        Connection,  // ErrorKind::Connection
    };
    explicit DbError(const QString& message, QString sql = {}, Kind kind = Kind::Statement)
        : Error(kind == Kind::Connection ? ErrorKind::Connection : ErrorKind::Database, message, std::move(sql)) {}
};

// The message of a failure as the engine or the program reports it.
inline QString ErrorMessage(const std::exception& e) { return zldr::ErrorMessage(e); }

}  // namespace zldr::db
