#pragma once
// The exchange routine: greeting, command line, dispatch, and the frames around the
// commands. The listener runs it once per accepted connection.

#include "host/listener.h"
#include "protocol/dispatch.h"

#include <QString>

#include <atomic>
#include <exception>

namespace zldr {

class ExchangeContext;

// What an exchange reads of the service object; the flags are written by other threads.
struct ServerState {
    const std::atomic<bool>* stopFlag = nullptr;
    const std::atomic<bool>* databaseAvailable = nullptr;
    const TCPServer* listener = nullptr;  // null: taken as active
};

// The exchange in two halves, so that a greeted connection can wait for its command line
// without a thread: the greeting (false: the exchange ends at once, the listener is off or
// the server is stopping), then the command line and its command.
bool TCPServerGreet(TerminalConnection& connection, const ServerState& state);
void TCPServerExecuteCommand(TerminalConnection& connection, const ServerState& state);
// Both halves on one thread.
void TCPServerExecute(TerminalConnection& connection, const ServerState& state);

// The log form of a failure: text, then CR, 21 spaces and the failing statement's text.
QString FailureLogText(const QString& text, const QString& sqlText);

// "<name>" + text + "</name>".
QString TaggedLine(const QString& name, const QString& text);
// A line to a terminal that may be gone already: a failed write is ignored.
void WriteIgnoringErrors(ExchangeContext& ctx, const QString& line);
// "<END_x>SQL Server недоступен</END_x>", written and logged.
void AnswerUnavailable(ExchangeContext& ctx, const QString& x);

// Runs one matched row on a context whose command line is set.
void RunDispatchRow(ExchangeContext& ctx, const DispatchRow& row);

}  // namespace zldr
