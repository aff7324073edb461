/*
 * Turns a received command line into the form the dispatch table is written in, and cuts the
 * device id out of it. The functions work on their arguments alone and share no changing state.
 * The exchange calls AsciiUpper before NormaliseCommandLine, because the words compared here are
 * in capitals.
 */
#include "protocol/command_line.h"

#include <initializer_list>

namespace zldr {

QString AsciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') c = QChar(char16_t(u - (u'a' - u'A')));
    }
    return out;
}

NormalisedCommand NormaliseCommandLine(const QString& line) {
    static const QString kExtras = QStringLiteral("NEW_DOC_HEADER_1_");
    static const QString kPlain = QStringLiteral("NEW_DOC_HEADER_");
    if (line.startsWith(kExtras)) return {kPlain + line.mid(kExtras.size()), true};
    // The four leading characters are kept and only the "1_" after the header word goes.
    if (OccursAt5(line, kExtras)) return {line.left(4) + kPlain + line.mid(4 + kExtras.size()), false};
    return {line, false};
}

QString CutAtUnderscore(const QString& text, int cuts) {
    QString rest = text;
    for (int i = 0; i < cuts; ++i) {
        const qsizetype p = rest.indexOf(u'_');
        // When the underscores run out the rest stays: "A_B_C" gives "C" for two cuts and for
        // five.
        if (p < 0) break;
        rest = rest.mid(p + 1);
    }
    return rest;
}

namespace {

bool startsWithAny(const QString& line, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (line.startsWith(QLatin1String(w))) return true;
    return false;
}

}  // namespace

QString DeviceIdFromSuffix(const QString& line) {
    // Longer command words first: several of them begin with a shorter one.
    if (startsWithAny(line, {"TESTCONNECTION_DEVPRF_", "GETNEWPRICEFORNEW_DOC_", "GOODS_PRICECHECK_",
                             "TRADEPOINT_IN_", "TRADEPOINT_OUT_"}))
        return CutAtUnderscore(line, 2);

    static const QString kLookup = QStringLiteral("GOODS_LOAD_");
    if (line.startsWith(kLookup)) {
        // Only "GOODS_LOAD_<kind>_<id>" carries an id; a bare kind word carries none.
        if (line.indexOf(u'_', kLookup.size()) < 0) return {};
        // "GOODS_LOAD_IDN_12" loses three words and leaves "12".
        return CutAtUnderscore(line, 3);
    }

    static const QString kDocs = QStringLiteral("NEW_DOC_HEADER_");
    const qsizetype docs = line.indexOf(kDocs);
    if (docs == 0 || docs == 4) {
        if (line.indexOf(u'_', docs + kDocs.size()) < 0) return {};
        // Four cuts fit both positions, since four letters in front just lengthen the first word:
        // "ABCDNEW_DOC_HEADER_IN_7" gives "7".
        return CutAtUnderscore(line, 4);
    }

    // Must come before the list below, where "GOODS_" would match and return "GROUP_..." as an id.
    if (line.startsWith(QLatin1String("GOODS_GROUP_"))) return {};
    if (startsWithAny(line, {"TESTCONNECTION_", "GETNEWPRICEGOODS_", "GETNEWPRICEFORDOC_",
                             "GETGOODSBYNAME_", "SNSTORY_", "PERSONAL_", "PACK_", "GOODS_"}))
        return CutAtUnderscore(line, 1);
    return {};
}

}  // namespace zldr
