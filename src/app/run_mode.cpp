/*
 * Gathers the facts of this start and picks the run mode from them, with the decision itself
 * depending on nothing but its argument.
 */
#include "app/run_mode.h"

#include "app/options.h"
#include "host/service_name.h"
#include "host/systemd_unit.h"

#include <QtGlobal>

namespace zldr {

RunMode ChooseRunMode(const RunModeFacts& f) {
    // Tested first, so neither --headless nor a display turns an installed service into something
    // else.
    if (!f.reconfig && f.unitInstalled && f.startedBySystemd) return RunMode::Service;
    if (f.headless || !f.display || !f.desktopAvailable) return RunMode::HeadlessDesktop;
    return RunMode::Desktop;
}

RunModeFacts CurrentRunModeFacts(const CommandLine& cl, bool desktopAvailable) {
    RunModeFacts f;
    f.reconfig = cl.reconfig;
    f.headless = cl.headless;
    f.unitInstalled = UnitInstalled(ResolveUnitLocation(cl.unitDir), ServiceName());
    f.startedBySystemd = !qEnvironmentVariableIsEmpty("INVOCATION_ID");
    f.display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    f.desktopAvailable = desktopAvailable;
    return f;
}

}  // namespace zldr
