#pragma once
// The exchange routine: greeting, command line, dispatch, and the frames around the
// commands. The listener runs it once per accepted connection.
//
// Failures: a handler throws (zldr::Error with its kind; database errors are db::DbError);
// the frame catches once per command and answers by its row's FailureReply: the failure
// line to the terminal, the log line with the failing statement, the open transaction
// rolled back, the handler's failure hook run, the connection closed. A failure before the
// command's guarded part (the command line cannot be read, the echo cannot be written)
// ends the exchange without a reply.

#include "host/listener.h"
#include "protocol/dispatch.h"

#include <QString>

#include <atomic>
#include <exception>
#include <memory>

namespace zldr {

class ExchangeContext;

// What an exchange reads of the service object; the flags are written by other threads.
struct ServerState {
    const std::atomic<bool>* stopFlag = nullptr;
    const std::atomic<bool>* databaseAvailable = nullptr;
    const TCPServer* listener = nullptr;  // null: taken as active
    // The commands the exchange serves; without a table only the greeting is written.
    std::shared_ptr<const CommandTable> commands = nullptr;
};

// The exchange in two halves, so that a greeted connection can wait for its command line
// without a thread: the greeting (false: the exchange ends at once, the listener is off or
// the server is stopping), then the command line and its command.
[[nodiscard]] bool TCPServerGreet(TerminalConnection& connection, const ServerState& state);
void TCPServerExecuteCommand(TerminalConnection& connection, const ServerState& state);
// Both halves on one thread.
void TCPServerExecute(TerminalConnection& connection, const ServerState& state);

// Runs one matched row on a context whose command line is set.
void RunCommand(ExchangeContext& ctx, const CommandRow& row);

// "TESTCONNECTION", answered by the exchange itself; prefix gives "_" + the device prefix
// of the DEVPRF form (empty when it cannot be had).
using DevicePrefixSource = std::function<QString(ExchangeContext&, const QString& deviceId)>;
void TestConnection(ExchangeContext& ctx, const DevicePrefixSource& prefix);

// ---- what the frames and the command families write and log alike

// A further line of a log entry: CR and 21 spaces, so that it lines up under the text
// after the time stamp.
QString LogContinuation(const QString& text);
// The log form of a failure: text, then the failing statement's text as a further line.
QString FailureLogText(const QString& text, const QString& sqlText);
// "<name>" + text + "</name>".
QString TaggedLine(const QString& name, const QString& text);
// A line to a terminal that may be gone already: a failed write is ignored.
void WriteIgnoringErrors(ExchangeContext& ctx, const QString& line);
// "<END_x>SQL Server недоступен</END_x>", written and logged.
void AnswerUnavailable(ExchangeContext& ctx, const QString& x);

// The text of a failure and the statement it concerns: the one the error names, else the
// last one the exchange ran.
struct FailureText {
    QString text;
    QString sql;
};
[[nodiscard]] FailureText DescribeFailure(const ExchangeContext& ctx, const std::exception& e);

// A part of a reply failed and the reply goes on: "<name>" + text + "</name>" to the
// terminal (a write error is ignored), the same line with the failing statement's text
// (and logDetail, when given, as a further line) to the log. Returns the error text.
QString AnswerFailure(ExchangeContext& ctx, const QString& name, const std::exception& e,
                      const QString& logDetail = {});

}  // namespace zldr
