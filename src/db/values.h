#pragma once
// The values of a result row: Value as the engine gave it (a view, valid until the cursor
// moves), Field with its column name and its own copy of the data.

#include "db/datetime.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zldr::db {

// True for the integer QMetaType ids (booleans are not integers here).
bool IsIntegerType(int metaTypeId);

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
    qint64 asInt() const;          // NULL or blank gives 0; text that is no number is a DbError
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

}  // namespace zldr::db
