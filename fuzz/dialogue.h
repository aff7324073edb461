#pragma once
// The dialogues of a terminal command run in-process, as the listener runs them, against
// a SQLite file built by the real schema schedule and filled with a few goods, terminals
// and documents in each work state. Every input starts from the same rows.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace zldr::fuzz {

// The command line is sent first, then the input's lines; once they are used up the
// terminal has closed the connection. Afterwards no document may be half stored: lines,
// serial numbers or payments of a completion on a document whose step did not happen.
void RunDialogue(const QString& commandLine, const std::uint8_t* data, std::size_t size);

}  // namespace zldr::fuzz
