/*
 * Carries out the update commands: it parses the options, installs fetched files, restores the
 * newest backup, and makes or checks signatures. Apply and fetch both go through fetchAndInstall,
 * which downloads into a staging folder, verifies every named file and only then hands the whole
 * set to replaceAll. Rollback feeds replaceAll from a backup folder instead, so installing and
 * restoring share the same backup, swap and undo steps. Errors travel up as texts, with empty
 * meaning success, and become exit code 0 or 1 at the end.
 */
#include "update/updater.h"

#include "update/ftp_client.h"
#include "update/ftp_settings.h"
#include "update/signature.h"
#include "update/update_check.h"

#include "host/log.h"
#include "host/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace zldr::update {

namespace {

// The updater's own log; each line also goes to standard error for a person at the console.
class UpdaterLog {
public:
    // The file name is fixed here, so one run stays in one log file even if it passes midnight.
    UpdaterLog() : file_(LogFolder() + "updateFTP_" + LogFileNameFor(QDateTime::currentDateTime())) {
        QDir().mkpath(LogFolder());
    }
    void write(const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // Opened and closed for each line, so what has been logged survives if the process ends
        // early. If the file cannot be opened, the line still goes to standard error.
        QFile f(file_);
        if (f.open(QIODevice::Append)) f.write(LogLineFor(QDateTime::currentDateTime(), text));
    }

private:
    QString file_;
};

// Installed version texts in a backup folder, beside the files themselves.
const QString kVersionPrefix = QStringLiteral("ProjectVersion_");

// One file to put in place. Names must differ within a list, since they are file names in a single
// backup folder; rollback later derives the target from the name again.
struct Replacement {
    QString source;  // the verified new file
    QString target;  // where it goes
    QString name;    // its name in the backup
};

// Copies into a new file beside the target with the given mode, so the final rename stays
// on one file system.
QString copyBeside(const QString& source, const QString& temp, mode_t mode) {
    // QFile::copy does not overwrite, so a leftover from an interrupted run would make it fail.
    QFile::remove(temp);
    if (!QFile::copy(source, temp)) return source + " -> " + temp + ": cannot be copied";
    // The mode is set before the rename, so the target does not appear with wrong permissions even
    // for a moment.
    if (::chmod(QFile::encodeName(temp).constData(), mode) != 0) {
        QFile::remove(temp);
        return temp + ": mode cannot be set";
    }
    return {};
}

mode_t modeFor(const QString& target, const QString& source) {
    struct stat st {};
    // An existing target keeps its mode; otherwise the source's mode applies, and 0644 if neither
    // can be read. The mask drops the file type bits: 0100755 becomes 0755.
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) return st.st_mode & 07777;
    if (::stat(QFile::encodeName(source).constData(), &st) == 0) return st.st_mode & 07777;
    return 0644;
}

// Backs the targets up, then puts every source in place. On any failure the targets
// replaced so far get their old files back and the error is returned.
QString replaceAll(const QList<Replacement>& files, const QString& backupDir, UpdaterLog& log) {
    if (!QDir().mkpath(backupDir)) return backupDir + ": cannot be created";
    for (const Replacement& r : files) {
        // A target that does not exist yet gets no backup. The undo below takes the missing backup
        // as the sign that the file is new and has to be removed.
        if (!QFileInfo::exists(r.target)) continue;
        if (!QFile::copy(r.target, backupDir + "/" + r.name)) return r.target + ": cannot be backed up";
    }
    QStringList temps;
    auto dropTemps = [&] {
        for (const QString& t : temps) QFile::remove(t);
    };
    for (const Replacement& r : files) {
        // For a target "/opt/app/prog" this is "/opt/app/.prog.new", in the same folder because
        // rename cannot cross file systems.
        const QString temp = QFileInfo(r.target).absolutePath() + "/." + QFileInfo(r.target).fileName() + ".new";
        const QString e = copyBeside(r.source, temp, modeFor(r.target, r.source));
        if (!e.isEmpty()) {
            dropTemps();
            return e;
        }
        temps << temp;
    }
    // By now every source has its copy, so a full disk or an unreadable source has already ended
    // the call with no target changed. temps and files have equal length and order, which lets one
    // index serve both.
    for (int i = 0; i < files.size(); ++i) {
        // rename swaps the file in one step and works for the running executable too, because the
        // running process keeps the old file open.
        if (::rename(QFile::encodeName(temps[i]).constData(), QFile::encodeName(files[i].target).constData()) == 0) {
            log.write("installed " + files[i].target);
            continue;
        }
        const QString e = files[i].target + ": cannot be replaced";
        // If the third rename fails, i is 2: files 0 and 1 are restored from the backup or
        // removed, and the unused copy for file 2 is deleted below with those after it.
        for (int j = 0; j < i; ++j) {
            const QString old = backupDir + "/" + files[j].name;
            if (QFileInfo::exists(old)) {
                const QString temp = temps[j];
                // This temporary name is free again, because its file has been renamed to the
                // target.
                if (copyBeside(old, temp, modeFor(files[j].target, old)).isEmpty())
                    ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(files[j].target).constData());
            } else {
                QFile::remove(files[j].target);
            }
            log.write("restored " + files[j].target);
        }
        temps = temps.mid(i);
        dropTemps();
        return e;
    }
    return {};
}

QString newBackupDir() {
    const QString base = ProgramFolder() + "Backup/" + BackupStamp();
    QString dir = base;
    // Tries the plain stamp, then "_1", "_2" and so on until a name is free. A fresh folder is
    // needed because the backup copies do not overwrite.
    for (int n = 1; QFileInfo::exists(dir); ++n) dir = base + "_" + QString::number(n);
    return dir;
}

// Fetches every named file, its signature and its version text into DownloadUpdate/,
// checks every signature, then installs them together with their version texts.
QString fetchAndInstall(const Installation& in, const QStringList& names, UpdaterLog& log) {
    const FtpSettings s = ReadFtpSettings();
    if (!s.complete()) return "the FTP settings are incomplete";
    if (s.publicKey.isEmpty()) return "no public key (setting UpdatePublicKey of [updateFTP]): nothing is installed unchecked";
    // Names become parts of local and remote paths, so the whole list is checked before anything
    // is fetched, and one bad name stops the update.
    for (const QString& name : names)
        if (!PlainFileName(name)) return "\"" + name + "\" is not a file of the program folder";

    const QString staging = DownloadFolder();
    QDir().mkpath(staging);
    QDir().mkpath(ProgramFolder() + "ProjectVersion");
    auto clearStaging = [&] {
        for (const QString& name : names)
            for (const QString& suffix : {QString(), QStringLiteral(".sig"), QStringLiteral(".ver")})
                QFile::remove(staging + name + suffix);
    };
    clearStaging();

    FtpOptions o = FtpOptionsFrom(s);
    FtpClient ftp;
    if (!ftp.connect(o)) return "FTP server " + s.server + ": " + ftp.errorText();
    for (const QString& name : names) {
        const QString remote = s.dir + "/" + name;
        const QString versionRemote = s.dir + "/ProjectVersion/" + name + ".ver";
        log.write("fetching " + remote);
        // The || chain stops at the first failed download, so the error text belongs to that one.
        if (!ftp.download(remote, staging + name) || !ftp.download(remote + ".sig", staging + name + ".sig") ||
            !ftp.download(versionRemote, staging + name + ".ver")) {
            const QString e = ftp.errorText();
            clearStaging();
            return name + ": " + e;
        }
    }
    ftp.disconnect();

    // All signatures are checked before the first target changes, so one bad file rejects the
    // whole set. The listed name is passed along because it is part of what was signed.
    for (const QString& name : names) {
        const QString e = VerifyUpdateFile(staging + name, s.publicKey, name);
        if (!e.isEmpty()) {
            clearStaging();
            return "update rejected: " + e;
        }
        log.write("signature good: " + name);
    }

    QList<Replacement> files;
    for (const QString& name : names) {
        // Each name gives three entries, so two names make six that succeed or are undone
        // together. The prefix keeps the version texts apart in the backup, where rollback
        // recognises them by it.
        files << Replacement{staging + name, UpdateTarget(in, name), name};
        files << Replacement{staging + name + ".sig", UpdateTarget(in, name + ".sig"), name + ".sig"};
        files << Replacement{staging + name + ".ver", InstalledVersionFile(name), kVersionPrefix + name + ".ver"};
    }
    const QString backup = newBackupDir();
    const QString e = replaceAll(files, backup, log);
    // The staged files were copied, not moved, so they are removed here after success and failure
    // alike.
    clearStaging();
    if (!e.isEmpty()) return e;
    log.write("replaced files kept in " + backup);
    return {};
}

int finish(const QString& error, UpdaterLog& log) {
    if (!error.isEmpty()) {
        log.write("update failed, nothing installed: " + error);
        return 1;
    }
    log.write("update installed");
    return 0;
}

int apply(const Installation& in, UpdaterLog& log) {
    const QStringList names = ReadPendingList();
    log.write("update of " + names.join(", "));
    const QString e = names.isEmpty() ? QString("the pending update list is empty") : fetchAndInstall(in, names, log);
    // The marker makes the next start skip one check, so a failed update cannot loop.
    WriteTextFile(UpdateMarkerFile(), (e.isEmpty() ? "updated " + names.join(' ') : "failed: " + e).toLocal8Bit() + '\n');
    return finish(e, log);
}

int fetch(const Installation& in, UpdaterLog& log) {
    // Works on the executable alone, without reading the pending list or writing the marker.
    return finish(fetchAndInstall(in, {ExecutableFileName()}, log), log);
}

int rollback(const Installation& in, UpdaterLog& log) {
    QDir backups(ProgramFolder() + "Backup");
    // The stamps run from year down to second with fixed widths, so sorting by name also sorts by
    // time and the last entry is the newest.
    const QStringList stamps = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (stamps.isEmpty()) {
        log.write("no backup to restore in " + backups.path());
        return 1;
    }
    const QString dir = backups.filePath(stamps.last());
    QList<Replacement> files;
    // Hidden files are included because an update name may begin with a dot.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        // The installed version texts stay: the next start must not fetch the same update again.
        if (name.startsWith(kVersionPrefix)) continue;
        files << Replacement{dir + "/" + name, UpdateTarget(in, name), name};
    }
    // What is replaced now is held only until the rollback is complete.
    const QString undo = DownloadFolder() + "rollback_" + BackupStamp();
    const QString e = replaceAll(files, undo, log);
    QDir(undo).removeRecursively();
    if (!e.isEmpty()) {
        log.write("rollback failed: " + e);
        return 1;
    }
    // Removing the restored backup makes the next rollback go one step further back. After a
    // failure it stays, so the rollback can be tried again.
    QDir(dir).removeRecursively();
    log.write("backup " + stamps.last() + " restored");
    return 0;
}

}  // namespace

QString BackupStamp() { return QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss"); }

UpdateCommand ParseUpdateCommand(const QStringList& args) {
    UpdateCommand c;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i].toLower();
        // Moves i past the value, so a value is not read as an option itself. In "--sign-update A
        // --secret-key K" the options are found at 0 and 2 and the values at 1 and 3.
        auto value = [&](QString* out) {
            if (i + 1 < args.size()) *out = args[++i];
            else c.error = args[i] + " needs a value";
        };
        if (a == "--apply-update") c.kind = UpdateCommand::Apply;
        else if (a == "--fetch-update") c.kind = UpdateCommand::Fetch;
        else if (a == "--rollback-update") c.kind = UpdateCommand::Rollback;
        else if (a == "--verify-update") { c.kind = UpdateCommand::Verify; value(&c.file); }
        else if (a == "--update-keygen") { c.kind = UpdateCommand::Keygen; value(&c.dir); }
        else if (a == "--sign-update") { c.kind = UpdateCommand::Sign; value(&c.file); }
        else if (a == "--secret-key") value(&c.secretKey);
    }
    // Checked after the loop because --secret-key may stand before or after --sign-update. An
    // earlier error is kept.
    if (c.kind == UpdateCommand::Sign && c.secretKey.isEmpty() && c.error.isEmpty())
        c.error = "--sign-update needs --secret-key KEY";
    return c;
}

int RunUpdateCommand(const UpdateCommand& c, const Installation& in) {
    if (!c.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", c.error.toLocal8Bit().constData());
        return 1;
    }
    auto report = [](const QString& error, const QString& success) {
        std::fprintf(error.isEmpty() ? stdout : stderr, "%s\n", (error.isEmpty() ? success : error).toLocal8Bit().constData());
        return error.isEmpty() ? 0 : 1;
    };
    switch (c.kind) {
    case UpdateCommand::None: return 0;
    case UpdateCommand::Verify: {
        const QString e = VerifyUpdateFile(c.file, ReadFtpSettings().publicKey);
        // report treats any non-empty text as a failure, so the prefix is added only when there is
        // an error.
        return report(e.isEmpty() ? e : "update rejected: " + e, "signature good: " + c.file);
    }
    case UpdateCommand::Keygen: {
        QString e;
        const QString pub = GenerateUpdateKeys(c.dir, &e);
        return report(e, "UpdatePublicKey=" + pub);
    }
    case UpdateCommand::Sign:
        return report(SignUpdateFile(c.file, c.secretKey), "signed: " + c.file + ".sig");
    default: break;
    }
    // Created only for the commands that change the installation, because its constructor makes
    // the log folder. The commands above answer on the console alone.
    UpdaterLog log;
    if (c.kind == UpdateCommand::Apply) return apply(in, log);
    if (c.kind == UpdateCommand::Fetch) return fetch(in, log);
    return rollback(in, log);
}

}  // namespace zldr::update
