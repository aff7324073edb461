#pragma once
// The result of a fallible function outside the command frame: ok, or an error with its
// kind and a text for the log or the person who asked. Both types are [[nodiscard]], so a
// dropped result does not compile quietly.

#include "base/error.h"

#include <QString>

#include <cassert>
#include <optional>
#include <utility>

namespace zldr {

class [[nodiscard]] Status {
public:
    Status() = default;  // ok
    static Status ok() { return {}; }
    static Status error(ErrorKind kind, QString message) { return Status(kind, std::move(message)); }
    static Status io(QString message) { return error(ErrorKind::Io, std::move(message)); }
    static Status refused(QString message) { return error(ErrorKind::Refused, std::move(message)); }
    static Status fromError(const Error& e) { return error(e.kind(), e.message()); }

    bool isOk() const { return !kind_; }
    explicit operator bool() const { return isOk(); }
    // Meaningful only when not ok.
    ErrorKind kind() const { return kind_.value_or(ErrorKind::Io); }
    // Empty when ok.
    const QString& message() const { return message_; }

    // The same error with context in front: "writing the unit: " + message.
    Status withContext(const QString& context) const {
        if (isOk()) return *this;
        return Status(kind(), context + message_);
    }
    // For a caller that must throw (inside an exchange).
    [[noreturn]] void raise() const { throw Error(kind(), message_); }

private:
    Status(ErrorKind kind, QString message) : kind_(kind), message_(std::move(message)) {}
    std::optional<ErrorKind> kind_;
    QString message_;
};

// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit, as a return value
    Result(Status status) : status_(std::move(status)) { assert(!status_.isOk()); }  // NOLINT

    bool isOk() const { return value_.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return status_; }
    const QString& message() const { return status_.message(); }

    T& value() & {
        assert(isOk());
        return *value_;
    }
    const T& value() const& {
        assert(isOk());
        return *value_;
    }
    T&& value() && {
        assert(isOk());
        return std::move(*value_);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace zldr
