#pragma once
// Embedded-engine details behind the database interface: session set-up, transactions
// and the splitting of a multi-statement text (the Qt driver runs only the first one).

#include <QString>

#include <vector>

struct sqlite3;

namespace zldr::db::sqlite {

// How long a connection waits for another writer before it reports "database is locked".
constexpr int kBusyTimeoutMs = 10000;

struct Piece {
    QString text;
    int parameters = 0;  // positional '?' placeholders in this piece
};

// Splits a text into complete statements; pieces holding only blanks or comments are dropped.
std::vector<Piece> splitStatements(const QString& text);

// Counts '?' placeholders outside string literals, quoted names and comments.
int countPlaceholders(const QString& text);

// Session conventions of every connection: busy timeout, WAL, foreign keys, Unicode upper/lower.
// Returns an empty text on success, else the engine's message.
QString configure(sqlite3* handle);

// Runs a statement without result (transaction control); empty on success, else the message.
QString execSimple(sqlite3* handle, const char* sql);

bool inAutocommit(sqlite3* handle);
// Total rows changed on the handle so far and by the last statement.
long long totalChanges(sqlite3* handle);
long long lastChanges(sqlite3* handle);

}  // namespace zldr::db::sqlite
