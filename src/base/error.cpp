/*
 * Supplies the error type's constructor and the functions that turn kinds and exceptions into
 * text.
 */
#include "base/error.h"

namespace zldr {

const char* ErrorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::TerminalInput: return "terminal input";
    case ErrorKind::Database: return "database";
    case ErrorKind::Connection: return "database connection";
    case ErrorKind::Io: return "input/output";
    case ErrorKind::Refused: return "refused";
    }
    return "unknown";
}

// what_ is built from message_, not from the parameter, which has been moved from by then; this
// relies on message_ being declared before what_.
Error::Error(ErrorKind kind, QString message, QString sql)
    : kind_(kind), message_(std::move(message)), sql_(std::move(sql)), what_(message_.toStdString()) {}

QString ErrorMessage(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return QString::fromUtf8(e.what());
}

}  // namespace zldr
