#include "app/service_install.h"

#include "app/server_core.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/service_name.h"
#include "host/settings.h"
#include "host/systemd_unit.h"

#include <cstdio>

namespace zldr {

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

// install / uninstall: the unit, then the end of the process.
int RunInstall(const CommandLine& cl, const QString& exe) {
    const UnitLocation units = ResolveUnitLocation(cl.unitDir);
    const QString name = ServiceName();
    if (!cl.install) {
        if (const QString error = UninstallUnit(units, name); !error.isEmpty()) {
            printError(error);
            return 1;
        }
        std::printf("removed %s\n", UnitNameFor(name).toLocal8Bit().constData());
        return 0;
    }
    UnitOptions options;
    options.user = cl.user.isEmpty() ? DefaultServiceUser(ProgramFolder()) : cl.user;
    options.port = ListenerPortFromSetting(ReadMainSetting("PORT", "6001"));
    if (const QString error = InstallUnit(units, name, exe, ProgramFolder(), options); !error.isEmpty()) {
        printError(error);
        return 1;
    }
    std::printf("installed %s (runs as %s)\n", UnitNameFor(name).toLocal8Bit().constData(),
                (options.user.isEmpty() ? QStringLiteral("root") : options.user).toLocal8Bit().constData());
    if (options.user.isEmpty())
        printError("warning: the service runs as root; give --user NAME to run it as another account");
    // A service that never listens looks healthy to systemd: say so now, not on the first day.
    if (const QString blocking = ListenerBlockingSetting(); !blocking.isEmpty()) {
        printError("warning: the service will not listen for terminals: " + blocking + " in " + SettingsFile() +
                   " (" + kListenerSettingsHint + ")");
        TheLog().write("Служба " + name + " установлена, но TCPServer не будет открыт: " + blocking);
    }
    return 0;
}

}  // namespace zldr
