#pragma once
// The command table of the exchange: 24 rows, tried from the top, first match wins.

#include <QString>

#include <functional>
#include <vector>

namespace zldr {

enum class Match { Exact, Prefix, At5 };

struct MatchRule {
    Match kind;
    QString text;
    QString unlessContains;  // the rule fails when the line contains this (if set)
    QString unlessEquals;    // ... or is exactly this (if set)
};

enum class Frame {
    TestConnection,  // answered by the exchange itself
    HandlerAlone,    // the handler does everything
    Database,        // ready line, request line, body
    Wardef,          // echo, "READY_WARDEF", request line, body
    Assembl,         // echo, "READY_" + command line, optional status line
    Download,        // no ready line, no request line
};

struct DispatchRow {
    int number;
    QString handlerKey;  // key in the handler registry
    Frame frame;
    QString tag;         // reply tag X; empty: the whole command line
    std::vector<MatchRule> rules;
    bool logRequest = true;          // the request line is logged
    bool errorWithoutBreaks = false; // CR and LF are taken out of the sent error text
};

bool RuleMatches(const MatchRule& rule, const QString& line);

const std::vector<DispatchRow>& DispatchTable();

// The first row that matches; null when none does or when stopped() turns true
// before a row is tried.
const DispatchRow* FindDispatchRow(const QString& line,
                                   const std::function<bool()>& stopped = {});

}  // namespace zldr
