// The command line: case mapping, the document-download normalisation, the dispatch table
// and the device id, on any first line a terminal sends.

#include "fuzz_input.h"

#include "handlers/install.h"
#include "protocol/command_line.h"
#include "protocol/dispatch.h"

using namespace zldr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString raw = fuzz::Text(data, size);
    const QString upper = AsciiUpper(raw);
    // The mapping may change letters but not the number of characters.
    if (upper.size() != raw.size()) fuzz::Fail("AsciiUpper changed the length", raw);
    const NormalisedCommand command = NormaliseCommandLine(upper);
    const QString device = DeviceIdFromSuffix(command.line);
    if (!command.line.endsWith(device)) fuzz::Fail("device id is not the line's end", command.line);
    // Tries 0 to 4 cuts whatever number of underscores the line has.
    for (int cuts = 0; cuts <= 4; ++cuts)
        if (!command.line.endsWith(CutAtUnderscore(command.line, cuts))) fuzz::Fail("cut is not the line's end");
    // Built on the first input and shared by the later ones of the process.
    static const std::shared_ptr<const CommandTable> table = BuiltInCommands();
    // Finding no row is a valid outcome. A row that is found must have at least one rule matching
    // the same line, so a row with an empty rule list fails too.
    if (const CommandRow* row = table->find(command.line)) {
        bool any = false;
        for (const MatchRule& rule : row->rules) any = any || RuleMatches(rule, command.line);
        if (!any) fuzz::Fail("dispatch row chosen without a matching rule", command.line);
    }
    return 0;
}
