#pragma once
// The terminal listener's settings of section fmMain (address, allowed networks, backlog,
// limits and time limits), applied before it is switched on.

#include "base/status.h"
#include "host/listener.h"

#include <QString>

#include <functional>

namespace zldr {

// Every listener setting that is set must make sense; the first one that does not is
// named with its value and the reason, e.g. "LISTEN_ADDRESS=abc: 'abc' is not an IP
// address". Meant for the start, which refuses to run on it.
[[nodiscard]] Status CheckListenerSettings();
// Only LISTEN_ADDRESS and ALLOW_FROM, which the start refuses to run on (a listener open to
// more than was meant is worse than none); the message names the settings file too. Bad
// numbers fall back to their defaults with a log line instead.
[[nodiscard]] Status CheckListenerAddresses();

// log gets the lines that say what was changed from the settings and why. A bad number
// falls back to its default, with a log line; a bad LISTEN_ADDRESS or ALLOW_FROM keeps
// the listener closed (switching on fails naming the setting), never open to more than
// was asked for.
void ConfigureListenerFromSettings(TCPServer& server, const std::function<void(const QString&)>& log);

}  // namespace zldr
