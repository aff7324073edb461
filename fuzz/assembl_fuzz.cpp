// The ASSEMBL dialogue: the optional status line after the ready line.

#include "dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zldr::fuzz::RunDialogue(QStringLiteral("ASSEMBL_357"), data, size);
    return 0;
}
