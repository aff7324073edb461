#pragma once
// The one error type of the program. Inside an exchange a handler throws it and the
// command frame catches it once; outside the frame fallible functions return a Status or
// a Result<T> (status.h) instead of throwing.

#include <QString>

#include <exception>
#include <string>

namespace zldr {

enum class ErrorKind {
    TerminalInput,  // a line or value the terminal sent cannot be used
    Database,       // a statement failed; the connection is still usable
    Connection,     // the database connection could not be opened or was lost
    Io,             // a file, socket or other operating-system resource failed
    Refused,        // the request is understood but not allowed (state, limits, rights)
};

// A short English name of the kind, for diagnostics ("terminal input", "database", ...).
const char* ErrorKindName(ErrorKind kind);

class Error : public std::exception {
public:
    Error(ErrorKind kind, QString message, QString sql = {});

    static Error terminalInput(QString message) { return {ErrorKind::TerminalInput, std::move(message)}; }
    static Error io(QString message) { return {ErrorKind::Io, std::move(message)}; }
    static Error refused(QString message) { return {ErrorKind::Refused, std::move(message)}; }

    ErrorKind kind() const { return kind_; }
    // The text a reply or a log line carries: the engine's, the system's or our own.
    const QString& message() const { return message_; }
    // The statement that failed, when a database operation failed; else empty.
    const QString& sql() const { return sql_; }
    bool connectionFailure() const { return kind_ == ErrorKind::Connection; }

    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorKind kind_;
    QString message_;
    QString sql_;
    std::string what_;
};

// The message of any exception: Error's own, else what() as UTF-8.
QString ErrorMessage(const std::exception& e);

}  // namespace zldr
