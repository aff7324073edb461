#pragma once
// Streaming a reply of record lines with dependent blocks: control lines prepared once,
// dependent results merged in step with the main records, and the connections they are
// read from. A block that fails is answered inline with AnswerFailure (protocol/exchange.h).

#include "db/database.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zldr {

// A control line such as "<BEGIN_BARCODES_FOR_GOODS_...>", turned into UTF-8 once.
class FixedLine {
public:
    FixedLine() = default;
    explicit FixedLine(const QString& text) : text_(text), utf8_(text.toStdString()) {}
    const QString& text() const { return text_; }
    void write(ExchangeContext& ctx) const { ctx.connection.writeLineUtf8(utf8_); }

private:
    QString text_;
    std::string utf8_;
};

// "<BEGIN_name>" and "<END_name>".
struct BlockLines {
    BlockLines() = default;
    explicit BlockLines(const QString& name)
        : begin(QStringLiteral("<BEGIN_") + name + u'>'), end(QStringLiteral("<END_") + name + u'>') {}
    FixedLine begin, end;
};

// The text of a merge key as the engine gave it; nothing for a null.
std::optional<std::string> KeyText(const db::Value& value);

// Where results are read while others are open: the exchange's own connection in the
// embedded database; on SQL Server, which serves one open result per connection, the
// exchange's dependent connection first and a connection of its own for each further one.
class ResultConnections {
public:
    explicit ResultConnections(ExchangeContext& ctx) : ctx_(ctx) {}
    db::Connection& next();

private:
    ExchangeContext& ctx_;
    bool dependentTaken_ = false;
    std::vector<std::unique_ptr<db::Connection>> own_;
};

// A dependent result read once, in step with the main records. Its last column is the
// key of the main record a row belongs to and stays out of the record line; it is ordered
// by the same key as the main result, so a record's rows come next when the record does.
class KeyedRows {
public:
    KeyedRows(ExchangeContext& ctx, db::Connection& connection) : ctx_(ctx), query_(connection) {}

    // Runs the statement. A failure is kept and raised by the first write().
    void open(const db::Sql& sql, const std::function<void(db::Statement&)>& bind);
    // The record line of the next row when it belongs to key; false when none does.
    bool writeNext(std::string_view key);
    // The record lines of the rows of key, which come next; returns how many were written.
    int write(std::string_view key);
    // Passes over rows of key not written, so that they cannot hold up later records.
    void skip(std::string_view key);
    // Reads no more rows (after a failure): later records get none.
    void finish();
    bool finished() const { return finished_; }

private:
    bool atKey(std::string_view key) const;

    ExchangeContext& ctx_;
    db::Statement query_;
    std::optional<RecordLine> line_;
    std::exception_ptr pending_;
    int keyColumn_ = -1;
    bool finished_ = true;
};

}  // namespace zldr
