// The GETNEWPRICEFORNEW_DOC dialogue: the request line, then goods keys one line at a time.

#include "dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zldr::fuzz::RunDialogue(QStringLiteral("GETNEWPRICEFORNEW_DOC_357"), data, size);
    return 0;
}
