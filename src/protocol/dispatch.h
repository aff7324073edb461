#pragma once
// The command table of the exchange: rows tried from the top, first match wins. A command
// family declares its rows in its own unit (handlers/*.cpp), each binding the command's
// match rules, its frame and its flags to its handler in one place:
//
//   CommandRow{.number = 9, .name = "SETNEWLIFE", .rules = {Prefix("SETNEWLIFE_")},
//              .tag = "SETNEWLIFE", .handler = &SetNewLife, .logRequest = false}
//
// The program assembles the table from the families' rows (handlers/install.cpp) and hands
// it to the exchange through ServerState; nothing of it is process-wide.

#include "db/database.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zldr {

class ExchangeContext;

enum class Match { Exact, Prefix, At5 };

struct MatchRule {
    Match kind;
    QString text;
    QString unlessContains = {};  // the rule fails when the line contains this (if set)
    QString unlessEquals = {};    // ... or is exactly this (if set)
};

// Exact compares the whole command line; Prefix: the text occurs first at position 1;
// At5: it occurs first at position 5, after a four-character prefix.
MatchRule Exact(const char* text);
MatchRule Prefix(const char* text);
MatchRule At5(const char* text);
[[nodiscard]] bool RuleMatches(const MatchRule& rule, const QString& line);

enum class Frame {
    Alone,     // the handler does everything; the frame answers its failures
    Database,  // "<READY_X>", request line, body
    Wardef,    // echo, "READY_WARDEF", request line, body
    Assembl,   // echo, "READY_" + command line, optional status line for the body
    Download,  // no ready line, no request line; the body opens the connection
};

using Handler = std::function<void(ExchangeContext&)>;
// A database frame row whose command decides before its ready line whether it goes on:
// called once the connection is open. False ends the command there with the check's own
// reply; an exception is answered as a failure of the body.
using ReadyCheck = std::function<bool(ExchangeContext&)>;

// How the frame answers a failure of the command (an exception out of its handler or of
// the frame's own steps). The reply is "<tag>" + error text + "</tag>"; the log gets that
// line with CR, 21 spaces and the failing statement's text.
struct FailureReply {
    QString connectTag = {};  // a failure to open the connection; empty: "END_" + X
    QString tag = {};         // any later failure; empty: "ROLLBACK_" + X ("END_" + X for downloads)
    bool reply = true;   // false: nothing is sent, only the log keeps the failure
    bool statementInReply = false;  // the reply carries the statement's text as the log does
    bool taggedLog = true;          // false: the log line is the bare error text and statement
};

struct CommandRow {
    int number = 0;  // the row of the table: rows are tried in this order
    QString name = {};  // what the command counters call the row
    std::vector<MatchRule> rules = {};
    Frame frame = Frame::Database;
    QString tag = {};  // X of the replies; empty: the whole command line
    Handler handler = {};
    bool logRequest = true;  // the request line is logged
    // What the log shows of the request line instead of the line itself (a secret masked).
    std::function<QString(const QString& line)> requestLogText = {};
    bool errorWithoutBreaks = false;  // CR and LF are taken out of the error text sent
    ReadyCheck ready = {};
    db::ConnectionOptions connection = {};  // the options the frame opens the connection with
    FailureReply failure = {};
};

class CommandTable {
public:
    // Ordered by number. std::logic_error when the numbers are not 1, 2, ... without gaps
    // or repeats, or a row has no name, rule or handler.
    explicit CommandTable(std::vector<CommandRow> rows);

    const std::vector<CommandRow>& rows() const { return rows_; }
    // The first row that matches; null when none does or when stopped() turns true before
    // a row is tried.
    [[nodiscard]] const CommandRow* find(const QString& line, const std::function<bool()>& stopped = {}) const;

private:
    std::vector<CommandRow> rows_;
};

}  // namespace zldr
