#include "app/startup.h"

#include "app/demo_data.h"
#include "app/service_install.h"
#include "app/start_settings.h"
#include "app/startup_update.h"
#include "db/database.h"
#include "host/connection_params.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/settings.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace zldr {

namespace {

// Follows the /proc link to the real file, so a start through a symbolic link still finds the
// program's own folder; empty when /proc has no such entry.
QString executablePath() {
    const QFileInfo self("/proc/self/exe");
    return self.exists() ? self.canonicalFilePath() : QString();
}

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// The command line or the settings cannot be used: one line on standard error (the
// journal, under systemd) and, once the program folder is known, in the log of this
// start; exit status 2. Under systemd the unit then shows as failed with that line.
int refuse(const QString& program, const Status& why, LogWriter* log = nullptr) {
    printError(program + ": " + why.message());
    if (log) log->write("Ошибка настроек: " + why.message());
    return 2;
}

// The database of the settings, for the switches that work on the embedded file alone.
Result<db::ConnectionInfo> settingsDatabase() {
    if (const Result<db::Engine> engine = DriverSetting(); !engine) return engine.status();
    ConnectionParameters p;
    p.database = ReadMainSetting("DATABASE", "TSD_DEPOT");
    return BuildConnectionInfo(p);
}

// --backup FILE: the embedded database, copied while the server may be running.
int runBackup(const QString& target) {
    if (target.isEmpty()) return refuse(BaseName(), Status::refused("--backup needs the name of the file to write"));
    const Result<db::ConnectionInfo> info = settingsDatabase();
    if (!info) return refuse(BaseName(), info.status());
    if (info->engine != db::Engine::Sqlite) {
        printError("the database is on SQL Server: back it up there (BACKUP DATABASE)");
        return 1;
    }
    if (const Status backup = db::BackupDatabaseFile(info->sqliteFile, target); !backup.isOk()) {
        printError("backup failed: " + backup.message());
        return 1;
    }
    std::printf("%s copied to %s\n", info->sqliteFile.toLocal8Bit().constData(),
                QFileInfo(target).absoluteFilePath().toLocal8Bit().constData());
    return 0;
}

int runDemoData() {
    const Result<db::ConnectionInfo> info = settingsDatabase();
    if (!info) return refuse(BaseName(), info.status());
    const Result<QString> summary = FillDemoData(*info);
    if (!summary) {
        printError("no demo data: " + summary.message());
        return 1;
    }
    std::printf("demo shop written to %s: %s\n", info->sqliteFile.toLocal8Bit().constData(),
                summary->toLocal8Bit().constData());
    return 0;
}

}  // namespace

int RunServer(int argc, char** argv, const DesktopHooks& hooks) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const QString exe = executablePath();
    const Result<CommandLine> parsed = ParseCommandLine(args);
    if (!parsed) return refuse(QFileInfo(exe).fileName(), parsed.status());
    const CommandLine& cl = *parsed;
    if (cl.help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    InitPaths(cl.home.isEmpty() ? QFileInfo(exe).absolutePath() : QDir(cl.home).absolutePath(),
              QFileInfo(exe).fileName());
    if (cl.backup) return runBackup(cl.backupFile);
    if (cl.demoData) return runDemoData();
    // The update tools and uninstall work whatever the settings say.
    const bool serves = !cl.updateTool && !cl.uninstall;
    const Status settings = serves ? CheckStartSettings() : Status::ok();
    if (!settings) {
        // Refused before the scripts and the update check: the log of this start gets the line.
        Server server(QDateTime::currentDateTime());
        return refuse(BaseName(), settings, &server.log());
    }

    if (const auto status = RunUpdateStartSteps(args, cl)) return *status;

    Server server(QDateTime::currentDateTime());
    if (cl.install || cl.uninstall) return RunInstall(cl, exe);
    const RunMode mode = ChooseRunMode(CurrentRunModeFacts(cl, bool(hooks.makeApplication)));
    return server.serve(mode, hooks, argc, argv);
}

}  // namespace zldr
