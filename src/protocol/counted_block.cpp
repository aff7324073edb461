/*
 * Takes a counted block of lines from the exchange context: CountValue turns the first line into a
 * number, and ReadCountedBlock passes that many records to the callback and reports how the block
 * ended.
 */
#include "protocol/counted_block.h"

#include "base/error.h"
#include "protocol/exchange_context.h"
#include "protocol/record.h"

namespace zldr {

int CountValue(const QString& line) {
    const QString text = TagValue(line, QStringLiteral("COUNT"));
    bool ok = false;
    // Empty text and numbers beyond the int range fail here too.
    const int n = text.trimmed().toInt(&ok);
    if (!ok) throw Error::terminalInput(u'\'' + text + QStringLiteral("' is not a valid integer value"));
    // Read as no lines, a negative count would take the lines that follow for the next block.
    if (n < 0) throw Error::terminalInput(u'\'' + text + QStringLiteral("' is not a valid count"));
    return n;
}

CountedBlock ReadCountedBlock(ExchangeContext& ctx, const CountedBlockFrame& frame,
                              const std::function<void(const QString& line)>& onRecord) {
    CountedBlock block;
    block.firstLine = ctx.read();
    ctx.log(block.firstLine);
    if (!block.firstLine.startsWith(QLatin1String("<COUNT>"))) return block;
    block.count = CountValue(block.firstLine);
    ctx.log(frame.countLog + QString::number(block.count));
    // Set before the loop, so a count of 0 is complete with no record read.
    block.outcome = CountedBlock::Outcome::Complete;
    for (int i = 0; i < block.count; ++i) {
        const QString line = ctx.read();
        // Tested before counting: with a count of 3 and the abort on the second record line, read
        // ends at 1. An empty prefix turns the test off, as it would match every line.
        if (!frame.abortPrefix.isEmpty() && line.startsWith(frame.abortPrefix)) {
            block.outcome = CountedBlock::Outcome::Aborted;
            block.abortLine = line;
            break;
        }
        ++block.read;
        if (onRecord) onRecord(line);
    }
    return block;
}

}  // namespace zldr
