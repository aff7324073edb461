/*
 * Matches a command line against an ordered table of rows. The constructor sorts and checks the
 * rows once, so find() can walk them from the top and hand back the first whose rules accept the
 * line; RuleMatches() settles one rule at a time.
 */
#include "protocol/dispatch.h"

#include "protocol/command_line.h"

#include <algorithm>
#include <stdexcept>

namespace zldr {

MatchRule Exact(const char* text) { return {Match::Exact, QString::fromLatin1(text)}; }
MatchRule Prefix(const char* text) { return {Match::Prefix, QString::fromLatin1(text)}; }
MatchRule At5(const char* text) { return {Match::At5, QString::fromLatin1(text)}; }

bool RuleMatches(const MatchRule& rule, const QString& line) {
    // Both vetoes come before the kind and an empty one is off, so a vetoed line fails whatever
    // the text says.
    if (!rule.unlessContains.isEmpty() && line.contains(rule.unlessContains)) return false;
    if (!rule.unlessEquals.isEmpty() && line == rule.unlessEquals) return false;
    switch (rule.kind) {
    case Match::Exact: return line == rule.text;
    case Match::Prefix: return StartsWithFirst(line, rule.text);
    case Match::At5: return OccursAt5(line, rule.text);
    }
    return false;
}

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const CommandRow& a, const CommandRow& b) { return a.number < b.number; });
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const CommandRow& r = rows_[i];
        const std::string what = "command table row " + std::to_string(r.number) + " (" + r.name.toStdString() + ")";
        // Sorted rows must sit at index number - 1: numbers 1, 2, 2 fail at index 2, where 3 is
        // due.
        if (r.number != int(i) + 1)
            throw std::logic_error(what + ": rows are numbered 1, 2, ... without gaps or repeats");
        if (r.name.isEmpty() || r.rules.empty() || !r.handler)
            throw std::logic_error(what + ": a row needs a name, a match rule and a handler");
    }
}

const CommandRow* CommandTable::find(const QString& line, const std::function<bool()>& stopped) const {
    for (const CommandRow& r : rows_) {
        // A stop looks to the caller like no match.
        if (stopped && stopped()) return nullptr;
        for (const MatchRule& rule : r.rules)
            if (RuleMatches(rule, line)) return &r;
    }
    return nullptr;
}

}  // namespace zldr
