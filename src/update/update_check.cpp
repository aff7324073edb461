/*
 * Finds out at program start whether the FTP server offers newer files, then writes and starts the
 * shell script that installs them. RunStartupUpdateCheck fetches project.file and one version text
 * per name, and puts the names that call for an update into the pending list. The script runs the
 * program with --apply-update, which reads that list back through ReadPendingList. The steps share
 * their state through files in the program folder, so StartUpdateLauncher has to come after a
 * check that returned names. The version texts only select what to fetch; the updater checks the
 * signed manifest before installing.
 */
#include "update/update_check.h"

#include "update/ftp_client.h"
#include "update/manifest.h"

#include "host/paths.h"
#include "host/systemd_unit.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace zldr::update {

namespace {

// An unreadable file and an empty one both give an empty array; pass ok where the difference
// matters.
QByteArray readAll(const QString& path, bool* ok = nullptr) {
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok) *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

Status savePendingList(const QStringList& names) {
    QByteArray text;
    for (const QString& n : names) text += n.toLocal8Bit() + '\n';
    return WriteTextFile(PendingListFile(), text);
}

// The unit name without ".service", for the launcher's own transient unit.
QString unitBase(const QString& serviceName) {
    // The last eight characters are cut off unseen, so this relies on UnitNameFor ending its
    // result in ".service".
    QString unit = UnitNameFor(serviceName);
    unit.chop(QStringLiteral(".service").size());
    return unit;
}

}  // namespace

QString PendingListFile() { return ProgramFolder() + "updateFTP.load"; }
QString LauncherFile() { return ProgramFolder() + "updateFTP.sh"; }
QString ProjectListFile() { return ProgramFolder() + "project.file"; }
QString InstalledVersionFile(const QString& name) { return ProgramFolder() + "ProjectVersion/" + name + ".ver"; }
QString FetchedVersionFile(const QString& name) { return ProgramFolder() + "ProjectVersion/Temp/" + name + ".ver"; }
QString DownloadFolder() { return ProgramFolder() + "DownloadUpdate/"; }

QStringList TextLines(const QByteArray& text) {
    QStringList lines;
    qsizetype start = 0;
    // For "a\r\n\r\nb" the CR at index 1 ends "a" and swallows its LF, the CR at index 3 ends an
    // empty line, and "b" is added after the loop. Empty lines inside a text are therefore kept,
    // and callers skip them.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines << QString::fromLocal8Bit(text.mid(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines << QString::fromLocal8Bit(text.mid(start));
    return lines;
}

// Comparing lines makes "2.0.1" with CR LF at its end equal to "2.0.1" without a line break.
bool SameVersionText(const QByteArray& a, const QByteArray& b) { return TextLines(a) == TextLines(b); }

bool VersionCallsForUpdate(const QByteArray& fetched, const QByteArray& installed) {
    if (SameVersionText(fetched, installed)) return false;
    const auto remote = ParseDottedVersion(fetched), local = ParseDottedVersion(installed);
    // Fetched 2.0.1 against installed 2.0.0 gives true, 2.0.0 against 2.0.1 gives false. If either
    // text is not a dotted number, there is no order to go by and the difference alone decides.
    return !remote || !local || CompareVersions(*remote, *local) > 0;
}

QStringList ReadPendingList() {
    QStringList names;
    for (const QString& n : TextLines(readAll(PendingListFile())))
        if (!n.isEmpty()) names << n;
    return names;
}

Result<QStringList> RunStartupUpdateCheck(const Installation& in, std::chrono::milliseconds timeLimit) {
    const QString pf = ProgramFolder();
    QDir().mkpath(pf + "DownloadUpdate");
    QDir().mkpath(pf + "ProjectVersion/Temp");

    const FtpSettings s = ReadFtpSettings();
    if (!s.passwordStatus) return s.passwordStatus;
    // Incomplete FTP settings count as no update rather than as an error.
    if (!s.complete()) return QStringList();

    FtpOptions o = FtpOptionsFrom(s);
    o.connectTimeout = std::min<std::chrono::milliseconds>(timeLimit, std::chrono::seconds(10));
    // The deadline is one fixed point for the whole session, not a limit per transfer: by default
    // connecting may take 10 of the 30 seconds, and the downloads share what is left.
    o.deadline = std::chrono::steady_clock::now() + timeLimit;
    FtpClient ftp;
    if (Status st = ftp.connect(o); !st) return st;
    if (Status st = ftp.download(s.dir + "/project.file", ProjectListFile(), TransferMode::Binary, kMaxTextDownload); !st)
        return st;
    const QStringList names = TextLines(readAll(ProjectListFile()));
    // A version folder that cannot be entered ends the check with an error, while a single version
    // text that cannot be fetched only drops its name in the loop below.
    if (Status st = ftp.changeDir(s.dir + "/ProjectVersion"); !st) return st;

    QStringList pending;
    for (const QString& name : names) {
        // Only files an update may install take part; anything else is left out.
        if (!UpdateFileName(name)) continue;
        const QString fetchedFile = FetchedVersionFile(name);
        if (!ftp.download(s.dir + "/ProjectVersion/" + name + ".ver", fetchedFile, TransferMode::Binary,
                          kMaxTextDownload))
            continue;
        bool fetched = false;
        const QByteArray remote = readAll(fetchedFile, &fetched);
        // A missing installed text is compared as an empty one.
        if (!fetched || !VersionCallsForUpdate(remote, readAll(InstalledVersionFile(name)))) continue;
        pending << name;
        // Saved at once: whatever happens next, the list so far is on disk.
        if (Status st = savePendingList(pending); !st) return st;
    }
    ftp.disconnect();
    if (pending.isEmpty()) return pending;
    if (Status st = WriteTextFile(LauncherFile(), (LauncherLines(in).join('\n') + '\n').toLocal8Bit(), 0755); !st)
        return st;
    return pending;
}

QStringList LauncherLines(const Installation& in) {
    const QString program = ProgramCommand(in);
    const QString unit = ShellWord(UnitNameFor(in.serviceName));
    QStringList lines{"#!/bin/sh"};
    // The old version's restart after its exit must not run while the files change.
    if (in.systemdService) lines << "systemctl stop " + unit;
    // No line depends on the success of the one before, so the unit or program is started again
    // even when --apply-update exits with 1.
    lines << "echo ' = = = = = = = = = = = = = = = ='"
          << "echo ' LOAD UPDATE ZelDar, PLEASE WAIT'"
          << program + " --apply-update"
          << "echo ' = = = = = = = = = = = = = = = ='";
    if (in.systemdService) {
        lines << "systemctl start " + unit;
    } else {
        // exec lets the program take over the shell's process, so the closing "exit" is reached
        // only in the systemd form. Each argument is quoted on its own to arrive as the single
        // word it was.
        QString again = "exec " + ShellWord(in.executable);
        for (const QString& a : in.arguments) again += " " + ShellWord(a);
        lines << again;
    }
    lines << "exit";
    return lines;
}

Status StartUpdateLauncher(const Installation& in) {
    if (!in.systemdService) {
        // True here means that the shell was started, not that the update succeeded.
        if (QProcess::startDetached("/bin/sh", {LauncherFile()})) return {};
        return Status::io("/bin/sh " + LauncherFile() + " cannot be started");
    }
    // A unit of its own: systemd ends every process of the service's unit when it stops.
    QProcess run;
    // systemd-run returns once the unit is started, so the ten seconds below do not limit the
    // update itself. --collect unloads the unit even after a failure, which frees its fixed name
    // for the next run; while one launcher is still running, a second start under that name fails.
    run.start("systemd-run", {"--unit=" + unitBase(in.serviceName) + "-update", "--collect", "--quiet",
                              "/bin/sh", LauncherFile()});
    if (run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0) return {};
    return Status::io("systemd-run cannot start " + LauncherFile() + ": " + QString::fromLocal8Bit(run.readAllStandardError()).trimmed());
}

}  // namespace zldr::update
