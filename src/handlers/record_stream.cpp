/*
 * Merges the rows of a dependent result into a stream of main records by comparing keys as text,
 * and hands out the connections those results are read from. A KeyedRows is opened once and then
 * asked for one key after another; it moves forward and never back, so keys must come in the order
 * of its own result. A failure in open or skip waits in pending_ until the next write.
 */
#include "handlers/record_stream.h"

#include "protocol/exchange.h"

#include <charconv>

namespace zldr {

std::optional<std::string> KeyText(const db::Value& v) {
    switch (v.type) {
    case db::ValueType::Null: return std::nullopt;
    case db::ValueType::Integer:
    case db::ValueType::Bool: {
        // A 64-bit integer takes at most 20 characters with its sign, so the buffer cannot run
        // out.
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.integer);
        return std::string(buf, end);
    }
    case db::ValueType::Float: return std::to_string(v.real);
    default: return std::string(v.bytes);
    }
}

db::Connection& ResultConnections::next() {
    db::Connection& main = ctx_.database();
    if (main.engine() == db::Engine::Sqlite) return main;
    if (!dependentTaken_) {
        dependentTaken_ = true;
        return ctx_.dependentDatabase();
    }
    auto c = std::make_unique<db::Connection>(main.info(), main.options());
    c->open();
    // Held by pointer, so references given out earlier stay valid when the vector grows.
    own_.push_back(std::move(c));
    return *own_.back();
}

void KeyedRows::open(const db::Sql& sql, const std::function<void(db::Statement&)>& bind) {
    finished_ = false;
    try {
        query_.setText(sql);
        query_.clearParameters();
        if (bind) bind(query_);
        ctx_.open(query_);
        keyColumn_ = query_.fieldCount() - 1;
        line_.emplace(query_, ctx_.regional(), keyColumn_);
    } catch (const std::exception&) {
        pending_ = std::current_exception();
    }
}

bool KeyedRows::atKey(std::string_view key) const {
    if (finished_ || query_.atEnd()) return false;
    const db::Value v = query_.value(keyColumn_);
    if (v.type == db::ValueType::Text || v.type == db::ValueType::Decimal || v.type == db::ValueType::Blob)
        return v.bytes == key;
    // Other types are turned into text first, so an integer 42 matches the key "42"; a null
    // matches no key.
    const auto text = KeyText(v);
    return text && *text == key;
}

bool KeyedRows::writeNext(std::string_view key) {
    if (pending_) {
        // Set before the throw, while pending_ is emptied, so the error is raised once and later
        // keys get no rows.
        finished_ = true;
        std::rethrow_exception(std::exchange(pending_, nullptr));
    }
    if (!atKey(key)) return false;
    ctx_.connection.writeLineUtf8(line_->build());
    query_.next();
    return true;
}

int KeyedRows::write(std::string_view key) {
    int n = 0;
    while (writeNext(key)) ++n;
    return n;
}

void KeyedRows::skip(std::string_view key) {
    if (pending_) return;
    try {
        while (atKey(key)) query_.next();
    } catch (const std::exception&) {
        // Answered where the next rows would have been written.
        pending_ = std::current_exception();
    }
}

void KeyedRows::finish() {
    finished_ = true;
    pending_ = nullptr;
    try {
        query_.close();
    } catch (const std::exception&) {
        // A result that failed has nothing more to give.
    }
}

}  // namespace zldr
