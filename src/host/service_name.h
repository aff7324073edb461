#pragma once

#include <QString>

namespace zldr {

// "ServiceZLDRServer" + "_" + database + "_" + port, at most 63 characters.
QString ServiceNameFor(const QString& database, const QString& port);
// The rule applied to DATABASE and PORT of the settings file, each with an empty default.
QString ServiceName();

}  // namespace zldr
