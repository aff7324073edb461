#pragma once
// A counted block of request lines: a line starting "<COUNT>" whose COUNT value says how
// many record lines follow. Any other first line means the block is not sent (no lines
// are read for it). A record line that starts with the abort prefix ends the block early.

#include <QString>

#include <functional>

namespace zldr {

class ExchangeContext;

struct CountedBlockFrame {
    QString abortPrefix = QStringLiteral("<END_SETDOCSTATUS>");
    QString countLog = QStringLiteral("COUNT line = ");  // logged with the count
};

struct CountedBlock {
    enum class Outcome { NotSent, Complete, Aborted };
    Outcome outcome = Outcome::NotSent;
    QString firstLine;  // the line read first
    int count = 0;      // the announced number of records
    int read = 0;       // record lines handed on
    QString abortLine;  // the line that aborted the block
};

// Reads and logs the first line; for a "<COUNT>" line logs frame.countLog + n and reads
// up to n record lines (not logged), each handed to onRecord unless it aborts the block.
// A COUNT value that is not an integer or is negative, and any failure to read, raise an error.
[[nodiscard]] CountedBlock ReadCountedBlock(ExchangeContext& ctx, const CountedBlockFrame& frame,
                              const std::function<void(const QString& line)>& onRecord);

// The integer value of a "COUNT" tag; an Error of kind TerminalInput when it is none or negative.
[[nodiscard]] int CountValue(const QString& line);

}  // namespace zldr
