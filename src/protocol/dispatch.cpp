/*
 * Maps a normalised command line to the row that says which handler runs it and in which reply
 * frame. FindDispatchRow goes through the rows from the top and RuleMatches decides on each rule,
 * so where prefixes overlap the order of the rows is part of the protocol. The table is built on
 * first use and is constant afterwards, which lets exchanges share it and keep pointers to its
 * rows.
 */
#include "protocol/dispatch.h"

#include "protocol/command_line.h"

namespace zldr {

bool RuleMatches(const MatchRule& rule, const QString& line) {
    // The two exceptions are tested before the kind, so either one overrules a match.
    if (!rule.unlessContains.isEmpty() && line.contains(rule.unlessContains)) return false;
    if (!rule.unlessEquals.isEmpty() && line == rule.unlessEquals) return false;
    switch (rule.kind) {
    case Match::Exact: return line == rule.text;
    case Match::Prefix: return StartsWithFirst(line, rule.text);
    // The text must first occur at index 4, that is, after exactly four characters.
    case Match::At5: return OccursAt5(line, rule.text);
    }
    // Reached only with a value that is not one of the enumerators.
    return false;
}

namespace {

// Rule texts must be in capitals: the line is upper-cased before the search, so a small letter
// here would never match.
MatchRule exact(const char* t) { return {Match::Exact, QString::fromLatin1(t), {}, {}}; }
MatchRule prefix(const char* t) { return {Match::Prefix, QString::fromLatin1(t), {}, {}}; }
MatchRule at5(const char* t) { return {Match::At5, QString::fromLatin1(t), {}, {}}; }

// The two logging and error flags keep their defaults here; buildTable changes them afterwards for
// single rows.
DispatchRow row(int n, const char* key, Frame frame, const char* tag, std::vector<MatchRule> rules) {
    return DispatchRow{n, QString::fromLatin1(key), frame, QString::fromLatin1(tag), std::move(rules)};
}

// Row 24: every download kind the catalogue engine serves.
std::vector<MatchRule> downloadRules() {
    // "GOODS_5" fits the "GOODS_" rule. "GOODS_GROUP_5" is refused by it and taken by its own rule
    // further down, while "GOODS_GROUP" matches nothing.
    std::vector<MatchRule> r{
        exact("PERSONAL"), prefix("PERSONAL_"),
        prefix("TRADEPOINT_IN"), prefix("TRADEPOINT_OUT"),
        exact("GOODS"),
        // The bare group word is no goods download either: it gets no reply.
        {Match::Prefix, QStringLiteral("GOODS_"), QStringLiteral("GOODS_GROUP_"), QStringLiteral("GOODS_GROUP")},
        prefix("PACK_"), prefix("UNITS_"), prefix("WAREHOUSE_"), prefix("ENT_"),
        prefix("GOODS_GROUP_"), prefix("DOC_DSCRN_"), prefix("LIFE_GOODS_"),
        exact("BARCODES"),
    };
    // The "1_" form needs no entries, since NormaliseCommandLine has already removed that part.
    for (const char* kind : {"NEW_DOC_HEADER_VOZVRATWAR", "NEW_DOC_HEADER_VOZVRATENT",
                             "NEW_DOC_HEADER_PRIYOMWAR", "NEW_DOC_HEADER_AVLBGOODS",
                             "NEW_DOC_HEADER_PRIYOMENT", "NEW_DOC_HEADER_SPISANIE",
                             "NEW_DOC_HEADER_IN", "NEW_DOC_HEADER_ORDER", "NEW_DOC_HEADER_MOVE",
                             "NEW_DOC_HEADER_OUT", "NEW_DOC_HEADER_REVAL", "NEW_DOC_HEADER_INV"}) {
        r.push_back(exact(kind));
        r.push_back(prefix(kind));
        // Accepts the kind behind four other characters, as in "ABCDNEW_DOC_HEADER_IN".
        r.push_back(at5(kind));
    }
    return r;
}

std::vector<DispatchRow> buildTable() {
    using F = Frame;
    // Rows 21 and 22 must stay above row 24, whose "GOODS_" rule would otherwise take their lines.
    // A "GOODS_LOAD_" line with a kind that row 21 does not list does fall through to row 24.
    // CountCommand ignores numbers from 25 up, so a further row also needs a larger kRows in
    // command_stats.cpp.
    std::vector<DispatchRow> t{
        row(1, "TESTCONNECTION", F::TestConnection, "TESTCONNECTION",
            {exact("TESTCONNECTION"), prefix("TESTCONNECTION_")}),
        row(2, "LOGIN_PERSONAL", F::HandlerAlone, "", {prefix("<LOGIN_PERSONAL>")}),
        row(3, "LOGIN_CORRECT_DT", F::HandlerAlone, "", {prefix("<LOGIN_CORRECT_DT>")}),
        row(4, "GETNEWPRICEGOODS", F::Database, "GETNEWPRICEGOODS",
            {exact("GETNEWPRICEGOODS"), prefix("GETNEWPRICEGOODS_")}),
        row(5, "GETNEWPRICEFORDOC", F::Database, "GETNEWPRICEFORDOC",
            {exact("GETNEWPRICEFORDOC"), prefix("GETNEWPRICEFORDOC_")}),
        row(6, "GETNEWPRICEFORNEW_DOC", F::Database, "GETNEWPRICEFORNEW_DOC",
            {exact("GETNEWPRICEFORNEW_DOC"), prefix("GETNEWPRICEFORNEW_DOC_")}),
        row(7, "GETGOODSBYNAME", F::Database, "GETGOODSBYNAME", {prefix("GETGOODSBYNAME_")}),
        row(8, "SETDOCSTATUS", F::Database, "SETDOCSTATUS",
            {exact("SETDOCSTATUS"), prefix("SETDOCSTATUS_")}),
        row(9, "SETNEWLIFE", F::Database, "SETNEWLIFE", {prefix("SETNEWLIFE_")}),
        row(10, "SETPRINTLIFE", F::Database, "SETPRINTLIFE", {prefix("SETPRINTLIFE_")}),
        row(11, "GETGOODS_LIFE", F::Database, "GETGOODS_LIFE", {prefix("GETGOODS_LIFE_")}),
        row(12, "GETNEWPACK", F::Database, "GETNEWPACK", {prefix("GETNEWPACK_")}),
        row(13, "SETDOCOKSTATUS", F::Database, "SETDOCOKSTATUS", {prefix("SETDOCOKSTATUS")}),
        row(14, "WARDEF", F::Wardef, "WARDEF", {prefix("WARDEF")}),
        row(15, "GETNEWDOC", F::HandlerAlone, "",
            {exact("GETNEWDOC"), prefix("GETNEWDOC_"), at5("GETNEWDOC_"), prefix("GETNEWDOCBAR_"),
             at5("GETNEWDOCBAR_")}),
        row(16, "GET_GOODS_INV", F::HandlerAlone, "", {prefix("GET_GOODS_INV_")}),
        row(17, "GET_GOODS_LEFTOVER", F::HandlerAlone, "", {prefix("GET_GOODS_LEFTOVER_")}),
        row(18, "GET_PIN", F::HandlerAlone, "", {prefix("GET_PIN_")}),
        row(19, "GET_CAN_RETURN", F::HandlerAlone, "", {prefix("GET_CAN_RETURN_")}),
        row(20, "ASSEMBL", F::Assembl, "", {prefix("ASSEMBL")}),
        row(21, "GOODS_LOAD", F::Database, "",
            {exact("GOODS_LOAD_IDN"), exact("GOODS_LOAD_BARCODES"), exact("GOODS_LOAD_ARTICUL"),
             prefix("GOODS_LOAD_IDN_"), prefix("GOODS_LOAD_BARCODES_"),
             prefix("GOODS_LOAD_BARCODES25_"), prefix("GOODS_LOAD_ARTICUL_")}),
        // Every reply of the price check, the unavailable line too, names the whole command line.
        row(22, "GOODS_PRICECHECK", F::Database, "", {prefix("GOODS_PRICECHECK")}),
        row(23, "SNSTORY", F::Database, "SNSTORY", {prefix("SNSTORY_")}),
        row(24, "DOWNLOAD", F::Download, "", downloadRules()),
    };
    // The index is the row number less one, so t[8] is row 9. Putting a row in above these shifts
    // them, and the indexes must follow.
    t[8].logRequest = false;           // SETNEWLIFE_
    t[21].logRequest = false;          // GOODS_PRICECHECK
    t[10].errorWithoutBreaks = true;   // GETGOODS_LIFE_
    return t;
}

}  // namespace

const std::vector<DispatchRow>& DispatchTable() {
    // The language runs this initialisation once, even when several threads get here together.
    static const std::vector<DispatchRow> table = buildTable();
    return table;
}

const DispatchRow* FindDispatchRow(const QString& line, const std::function<bool()>& stopped) {
    for (const DispatchRow& r : DispatchTable()) {
        // Asked once per row, not per rule. The null it returns looks the same as no match, and
        // the exchange treats both alike by sending no reply.
        if (stopped && stopped()) return nullptr;
        for (const MatchRule& rule : r.rules)
            if (RuleMatches(rule, line)) return &r;
    }
    return nullptr;
}

}  // namespace zldr
