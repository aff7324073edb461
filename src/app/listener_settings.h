#pragma once
// The terminal listener's settings of section fmMain (backlog, limits), applied before it
// is switched on.

#include "host/listener.h"

#include <QString>

#include <functional>

namespace zldr {

// log gets the lines that say what was changed from the settings and why.
void ConfigureListenerFromSettings(TCPServer& server, const std::function<void(const QString&)>& log);

}  // namespace zldr
