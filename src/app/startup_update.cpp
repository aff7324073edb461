#include "app/startup_update.h"

#include "host/paths.h"
#include "host/service_name.h"
#include "host/systemd_unit.h"
#include "update/ftp_settings.h"
#include "update/service_scripts.h"
#include "update/update_check.h"
#include "update/updater.h"

#include <QFile>

#include <cstdio>

namespace zldr {

namespace {

// Before the log exists: standard error, which the journal of systemd keeps.
void note(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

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
    // First of all: an install cut short is finished or undone before any of its files is
    // read, by this start or by an update tool.
    if (const Status recovered = update::RecoverUpdateAtStart(); !recovered) {
        note(recovered.message());
        return 2;
    }

    // Started by systemd from its installed unit: the service.
    const bool service = !cl.reconfig && !qEnvironmentVariableIsEmpty("INVOCATION_ID") &&
                         UnitInstalled(ResolveUnitLocation(cl.unitDir), ServiceName());
    const update::Installation in = CurrentInstallation(args, service);

    const Result<update::UpdateCommand> command = update::ParseUpdateCommand(args);
    if (!command) {
        note(command.message());
        return 1;
    }
    if (command->kind != update::UpdateCommand::None) return update::RunUpdateCommand(*command, in);

    // The FTP password does not stay in the older hex form.
    const Result<bool> rewritten = update::ProtectLegacyFtpPassword();
    if (!rewritten) note(FtpSettingsFile() + ": the FTP password stays in hex form: " + rewritten.message());
    else if (*rewritten) note(FtpSettingsFile() + ": the FTP password is now stored protected");
    else if (const Status opened = update::ReadFtpSettings().passwordStatus; !opened) note(opened.message());

    if (const Status written = update::RefreshServiceScripts(in); !written) {
        note(written.message());
        return 2;
    }

    const bool markerExisted = QFile::exists(UpdateMarkerFile());
    if (!cl.install && !cl.uninstall && !markerExisted) {
        // Any failure of the check just starts the server without update.
        const Result<QStringList> pending = update::RunStartupUpdateCheck(in);
        if (pending && !pending->isEmpty()) {
            // A launcher that cannot be started updates nothing: this start goes on instead.
            const Status launched = update::StartUpdateLauncher(in);
            if (launched) return 1;
            note(launched.message());
        }
    }
    if (markerExisted) QFile::remove(UpdateMarkerFile());
    return std::nullopt;
}

}  // namespace zldr
