#pragma once
// The exchange routine: greeting, command line, dispatch, and the frames around the
// commands. The listener runs it once per accepted connection.

#include "host/listener.h"
#include "protocol/dispatch.h"

#include <QString>

#include <exception>

namespace zldr {

class ExchangeContext;

void TCPServerExecute(TerminalConnection& connection);

// The message of a failure as the database client or the parser reports it.
QString ErrorText(const std::exception& e);

// The log form of a failure: text, then CR, 21 spaces and the failing statement's text.
QString FailureLogText(const QString& text, const QString& sqlText);

// Runs one matched row on a context whose command line is set.
void RunDispatchRow(ExchangeContext& ctx, const DispatchRow& row);

}  // namespace zldr
