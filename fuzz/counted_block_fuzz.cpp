// A counted block on its own: the count line, record lines and abort lines, cut off anywhere.

#include "fuzz_input.h"

#include "protocol/counted_block.h"
#include "protocol/exchange_context.h"

#include "support/scripted_terminal.h"

using namespace zldr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines = fuzz::Lines(data, size);
    test::ScriptedTerminal terminal(lines);
    ExchangeContext ctx(terminal);
    int handed = 0;
    try {
        const CountedBlock block = ReadCountedBlock(ctx, {}, [&](const QString&) { ++handed; });
        if (block.read != handed) fuzz::Fail("lines handed on and counted differ");
        if (block.outcome == CountedBlock::Outcome::Complete && block.read != block.count)
            fuzz::Fail("a complete block with fewer lines than announced");
        if (block.read > block.count) fuzz::Fail("more lines than announced");
    } catch (const std::exception&) {
        // A count that is no number, or the terminal gone: an error for the frame to answer.
    }
    return 0;
}
