// The tag reader and the value cleaner on any request line. First line: the tag name;
// the rest: the line.

#include "fuzz_input.h"

#include "protocol/record.h"

using namespace zldr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::Text(data, size);
    const qsizetype lf = text.indexOf(u'\n');
    const QString name = lf < 0 ? QStringLiteral("IDN") : text.left(lf);
    const QString line = lf < 0 ? text : text.mid(lf + 1);
    const QString value = TagValue(line, name);
    if (!value.isEmpty() && !line.contains(u'<' + name + u'>' + value + QStringLiteral("</") + name + u'>'))
        fuzz::Fail("tag value is not between its tags", line);
    const QString cleaned = CleanValue(line);
    if (cleaned.contains(u'\r') || cleaned.contains(u'\n') || cleaned.contains(u'\t'))
        fuzz::Fail("cleaned value keeps a line break or tab", line);
    return 0;
}
