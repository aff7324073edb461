// Build-time tool: writes the systemd unit the Debian package ships, with the code that
// `zldrserver install` writes units with, for the settings the package starts with.
//   zldr-write-unit DIR UNIT EXECUTABLE HOME USER DATABASE PORT
// UNIT is the file name the maintainer scripts expect; a service name rule that makes
// another fails the build.

#include "app/server_core.h"
#include "host/service_name.h"
#include "host/systemd_unit.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: zldr-write-unit DIR UNIT EXECUTABLE HOME USER DATABASE PORT\n");
        return 2;
    }
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    const QString serviceName = zldr::ServiceNameFor(arg(6), arg(7));
    if (zldr::UnitNameFor(serviceName) != arg(2)) {
        std::fprintf(stderr, "zldr-write-unit: the unit is %s, not %s\n",
                     zldr::UnitNameFor(serviceName).toLocal8Bit().constData(), argv[2]);
        return 1;
    }
    zldr::UnitOptions options;
    options.user = arg(5);
    options.port = zldr::ListenerPortFromSetting(arg(7));
    const zldr::Result<QString> written = zldr::WriteUnitFile(arg(1), serviceName, arg(3), arg(4), options);
    if (!written) {
        std::fprintf(stderr, "zldr-write-unit: %s\n", written.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
