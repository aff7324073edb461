// The document poll in its four-character form: the trade-point line the terminal answers
// "PREPARE_TRADEPOINT" with, then the optional status line.

#include "dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zldr::fuzz::RunDialogue(QStringLiteral("1100GETNEWDOC_357"), data, size);
    return 0;
}
