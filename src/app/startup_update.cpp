/*
 * Handles self-update ahead of the normal start: an update command on the command line is run and
 * ends the process, otherwise the service scripts are written and, unless a marker file is found,
 * an update check may hand over to a launcher. A returned status ends the process; an empty result
 * lets RunServer go on.
 */
#include "app/startup_update.h"

#include "host/paths.h"
#include "host/service_name.h"
#include "host/systemd_unit.h"
#include "update/service_scripts.h"
#include "update/update_check.h"
#include "update/updater.h"

#include <QFile>

#include <cstdio>

namespace zldr {

update::Installation CurrentInstallation(const QStringList& args, bool systemdService) {
    update::Installation in;
    in.serviceName = ServiceName();
    in.executable = update::RunningExecutable();
    in.version = QStringLiteral(ZLDR_VERSION);
    in.arguments = args;
    in.systemdService = systemdService;
    return in;
}

std::optional<int> RunUpdateStartSteps(const QStringList& args, const CommandLine& cl) {
    // Started by systemd from its installed unit: the service.
    const bool service = !cl.reconfig && !qEnvironmentVariableIsEmpty("INVOCATION_ID") &&
                         UnitInstalled(ResolveUnitLocation(cl.unitDir), ServiceName());
    const update::Installation in = CurrentInstallation(args, service);

    const update::UpdateCommand command = update::ParseUpdateCommand(args);
    // A command that could not be parsed goes this way too, carrying its error.
    if (command.kind != update::UpdateCommand::None || !command.error.isEmpty())
        return update::RunUpdateCommand(command, in);

    if (const QString error = update::WriteServiceScripts(in); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 2;
    }

    // Read before the check: a marker found here skips one check and is then removed, while one
    // that appears during the check is left in place.
    const bool markerExisted = QFile::exists(UpdateMarkerFile());
    if (!cl.install && !cl.uninstall && !markerExisted && update::RunStartupUpdateCheck(in)) {
        // A launcher that cannot be started updates nothing: this start goes on instead.
        if (update::StartUpdateLauncher(in)) return 1;
    }
    if (markerExisted) QFile::remove(UpdateMarkerFile());
    return std::nullopt;
}

}  // namespace zldr
