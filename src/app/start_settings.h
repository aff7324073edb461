#pragma once
// The settings a start cannot go on without. A value that cannot be what it says is
// refused at start, with one line that names it and the file, instead of a server that
// runs on something else (an empty embedded database, a port nobody meant).

#include "base/status.h"

#include <QString>

namespace zldr {

// PORT: empty or not a number keeps the listener closed (the server starts); a number
// outside 1 to 65535 is refused.
[[nodiscard]] Status CheckPortSetting(const QString& port);

// DRIVER and PORT of section fmMain.
[[nodiscard]] Status CheckStartSettings();

}  // namespace zldr
