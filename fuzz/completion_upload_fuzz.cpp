// The completion upload: a status line of SETDOCSTATUS, then the counted blocks of lines,
// serial numbers, pack states, pack lines and payments, cut off anywhere.

#include "dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zldr::fuzz::RunDialogue(QStringLiteral("SETDOCSTATUS_357"), data, size);
    return 0;
}
