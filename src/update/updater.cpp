/*
 * Carries out the update commands of the command line: install, roll back and verify, and the
 * publisher's key and signing steps. ParseUpdateCommand turns the arguments into an UpdateCommand,
 * and RunUpdateCommand runs it and returns the process exit code. Apply and fetch share
 * fetchAndInstall, which stages files in DownloadUpdate/, checks them against the signed manifest
 * and hands InstallAll a plan. Rollback builds the same kind of plan from the newest backup
 * folder. RecoverUpdateAtStart stands apart and deals with the journal an interrupted install left
 * behind.
 */
#include "update/updater.h"

#include "update/ftp_client.h"
#include "update/ftp_settings.h"
#include "update/install_journal.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/durable_file.h"
#include "update/update_check.h"

#include "host/log.h"
#include "host/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace zldr::update {

namespace {

// The updater's own log; each line also goes to standard error for a person at the console.
class UpdaterLog {
public:
    // The file name is fixed here, so a run that passes midnight stays in one file.
    UpdaterLog() : file_(LogFolder() + "updateFTP_" + LogFileNameFor(QDateTime::currentDateTime())) {
        QDir().mkpath(LogFolder());
    }
    void write(const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // Opened and closed for each line, so the lines written so far are in the file even if the
        // process ends in the middle of an install. If the file cannot be opened, the text still
        // reaches standard error.
        QFile f(file_);
        if (f.open(QIODevice::Append)) f.write(LogLineFor(QDateTime::currentDateTime(), text));
    }
    InstallLog sink() {
        // The returned function holds a pointer to this log, so the log must outlive every use of
        // it.
        return [this](const QString& text) { write(text); };
    }

private:
    QString file_;
};

// Installed version texts in a backup folder, beside the files themselves.
const QString kVersionPrefix = QStringLiteral("ProjectVersion_");
// A signature text from SignManifestBytes is 89 bytes long, so this leaves ample room while
// keeping the download small.
constexpr qint64 kMaxSignatureDownload = 4096;

// A file that cannot be read counts as empty. For the signature that is enough: VerifyManifest
// refuses an empty one by its length.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString newBackupDir() {
    const QString base = ProgramFolder() + "Backup/" + BackupStamp();
    QString dir = base;
    // A second backup within the same second gets "_1" after the stamp. The longer name sorts
    // after the plain one, so rollback, which takes the last name, still finds the newer backup.
    for (int n = 1; QFileInfo::exists(dir); ++n) dir = base + "_" + QString::number(n);
    return dir;
}

// Nothing unchecked stays lying about: the folder is emptied before and after a fetch.
Status clearStaging() {
    QDir staging(DownloadFolder());
    if (staging.exists() && !staging.removeRecursively()) return Status::io(DownloadFolder() + ": cannot be emptied");
    // The subfolder is for the staged version texts; creating it creates DownloadUpdate/ as well.
    if (!QDir().mkpath(DownloadFolder() + "ProjectVersion")) return Status::io(DownloadFolder() + ": cannot be created");
    return {};
}

QString megabytes(qint64 bytes) { return QString::number(bytes / (1024 * 1024)); }

// Every file to install must be named by the manifest, and newer than the one installed.
Status checkAgainstManifest(const QStringList& names, const Manifest& m, const FtpSettings& s) {
    // The result is used without a test, so the manifest passed in must carry a dotted version;
    // SignRelease signs no other.
    const DottedVersion version = *ParseDottedVersion(m.version.toLatin1());
    for (const QString& name : names) {
        const ManifestEntry* entry = m.find(name);
        if (!entry) return Status::refused(name + ": not in the signed manifest");
        const auto installed = ParseDottedVersion(readAll(InstalledVersionFile(name)));
        // An equal version is refused too: manifest 2.0.1 over installed 2.0.1 compares as 0. This
        // keeps an older manifest, though correctly signed, from taking an installation back. When
        // the installed text is not a dotted number, there is nothing to compare and the file
        // passes this step.
        if (installed && CompareVersions(version, *installed) <= 0)
            return Status::refused(name + ": version " + m.version + " is not newer than the installed " +
                                   QString::fromLatin1(readAll(InstalledVersionFile(name)).trimmed()) +
                                   " (--rollback-update is the way back)");
        // The signed size is tested before any program file is fetched, so a file over the limit
        // costs no transfer.
        if (entry->size > s.maxDownloadBytes)
            return Status::refused(name + ": " + QString::number(entry->size) + " bytes, more than UpdateMaxMB (" +
                                   megabytes(s.maxDownloadBytes) + " MB) allows");
    }
    return {};
}

// Fetches the signed manifest and every named file into DownloadUpdate/, checks each
// against the manifest, then installs them with their version texts and the manifest.
Status fetchAndInstall(const Installation& in, const QStringList& names, UpdaterLog& log) {
    const FtpSettings s = ReadFtpSettings();
    if (!s.passwordStatus) return s.passwordStatus;
    if (!s.complete()) return Status::refused("the FTP settings are incomplete");
    if (s.publicKey.isEmpty())
        return Status::refused("no public key (setting UpdatePublicKey of [updateFTP]): nothing is installed unchecked");
    // The names are joined to server and local paths below. They may come from the pending list on
    // disk, so they are checked here again, although the startup check has already filtered them.
    for (const QString& name : names)
        if (!UpdateFileName(name)) return Status::refused("\"" + name + "\" is not a file an update may install");

    const QString staging = DownloadFolder();
    if (Status st = clearStaging(); !st) return st;
    // Every failure from here on leaves through this helper. It empties the staging folder and
    // hands back the original cause; a cleanup error is only logged, so it cannot hide why the
    // update failed.
    auto failed = [&](const Status& cause) {
        if (Status cleared = clearStaging(); !cleared) log.write(cleared.message());
        return cause;
    };

    FtpClient ftp;
    if (Status st = ftp.connect(FtpOptionsFrom(s)); !st) return failed(st.withContext("FTP server " + s.server + ": "));
    const QString manifestFile = staging + kManifestFileName, signatureFile = staging + kManifestSignatureFileName;
    log.write("fetching " + s.dir + "/" + kManifestFileName);
    if (Status st = ftp.download(s.dir + "/" + kManifestFileName, manifestFile, TransferMode::Binary, kMaxTextDownload); !st)
        return failed(st);
    if (Status st = ftp.download(s.dir + "/" + kManifestSignatureFileName, signatureFile, TransferMode::Binary,
                                 kMaxSignatureDownload);
        !st)
        return failed(st);
    // Verified before the first program file is requested, because the sizes and hashes used below
    // are worth nothing until the signature holds.
    const Result<Manifest> manifest = VerifyManifest(readAll(manifestFile), readAll(signatureFile), s.publicKey);
    if (!manifest) return failed(manifest.status().withContext(QStringLiteral("update rejected: ")));
    log.write("manifest signature good: version " + manifest->version + ", " +
              QString::number(manifest->files.size()) + " files");
    if (Status st = checkAgainstManifest(names, *manifest, s); !st)
        return failed(st.withContext(QStringLiteral("update rejected: ")));

    for (const QString& name : names) {
        // find cannot return null here: checkAgainstManifest has refused any name the manifest
        // lacks.
        const ManifestEntry& entry = *manifest->find(name);
        log.write("fetching " + s.dir + "/" + name);
        // No more than the manifest signs: a longer file is cut off as it passes that size.
        if (Status st = ftp.download(s.dir + "/" + name, staging + name, TransferMode::Binary, entry.size); !st)
            return failed(st.withContext(QStringLiteral("update rejected: ")));
        const Result<QByteArray> hash = FileSha256(staging + name);
        if (!hash) return failed(hash.status());
        // The download limit stops a file that is too long; this catches one that is too short or
        // has other bytes.
        if (QFileInfo(staging + name).size() != entry.size || *hash != entry.sha256)
            return failed(Status::refused("update rejected: " + name + ": not the bytes the signed manifest names"));
        // The version text is made from the signed manifest, not taken from the server's .ver
        // file, so what is recorded as installed is the version that was verified.
        if (Status st = WriteTextFile(staging + "ProjectVersion/" + name + ".ver", manifest->version.toLatin1() + "\n"); !st)
            return failed(st);
    }
    ftp.disconnect();
    log.write("every file matches the signed manifest");

    InstallPlan plan;
    // Each name adds two changes to the one plan, the file and its version text. For a file "x"
    // the backup names are "x" and "ProjectVersion_x.ver"; the prefix is how rollback tells
    // version texts from files.
    for (const QString& name : names) {
        plan.changes << FileChange{UpdateTarget(in, name), staging + name, name};
        plan.changes << FileChange{InstalledVersionFile(name), staging + "ProjectVersion/" + name + ".ver",
                                   kVersionPrefix + name + ".ver"};
    }
    // The manifest goes in with the files: --verify-update checks them against it later.
    plan.changes << FileChange{ProgramFolder() + kManifestFileName, manifestFile, kManifestFileName};
    plan.changes << FileChange{ProgramFolder() + kManifestSignatureFileName, signatureFile, kManifestSignatureFileName};
    plan.backupDir = newBackupDir();
    if (!QDir().mkpath(ProgramFolder() + "ProjectVersion")) return failed(Status::io(ProgramFolder() + "ProjectVersion: cannot be created"));
    if (Status st = InstallAll(plan, log.sink()); !st) return failed(st);
    // The files are installed by now, so a staging folder that cannot be emptied is logged and
    // does not turn the result into a failure.
    if (Status cleared = clearStaging(); !cleared) log.write(cleared.message());
    log.write("replaced files kept in " + plan.backupDir);
    return {};
}

int finish(const Status& result, UpdaterLog& log) {
    if (!result) {
        log.write("update failed, nothing installed: " + result.message());
        return 1;
    }
    log.write("update installed");
    return 0;
}

int apply(const Installation& in, UpdaterLog& log) {
    const QStringList names = ReadPendingList();
    log.write("update of " + names.join(", "));
    // An empty list is a failure like any other and also gets its marker below.
    const Status result =
        names.isEmpty() ? Status::refused("the pending update list is empty") : fetchAndInstall(in, names, log);
    // The marker makes the next start skip one check, so a failed update cannot loop.
    const QByteArray marker = (result ? "updated " + names.join(' ') : "failed: " + result.message()).toLocal8Bit();
    // A marker that cannot be written is only logged; the exit code still tells how the update
    // went.
    if (Status written = WriteTextFile(UpdateMarkerFile(), marker + '\n'); !written) log.write(written.message());
    return finish(result, log);
}

// Takes the executable alone, whatever the pending list holds, and writes no marker.
int fetch(const Installation& in, UpdaterLog& log) {
    return finish(fetchAndInstall(in, {ExecutableFileName()}, log), log);
}

int rollback(const Installation& in, UpdaterLog& log) {
    QDir backups(ProgramFolder() + "Backup");
    // Backup names begin with a year-to-second stamp of fixed width, so sorting by name sorts by
    // time and the last entry is the newest.
    const QStringList stamps = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (stamps.isEmpty()) {
        log.write("no backup to restore in " + backups.path());
        return 1;
    }
    const QString dir = backups.filePath(stamps.last());
    InstallPlan plan;
    // Hidden is needed for files whose names begin with a dot; without it they would be left out
    // of the restore.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        // The installed version texts stay: the next start must not fetch the same update again.
        if (name.startsWith(kVersionPrefix) || name == kCreatedListName) continue;
        plan.changes << FileChange{UpdateTarget(in, name), dir + "/" + name, name};
    }
    // What the update added goes again.
    for (const QString& name : TextLines(readAll(dir + "/" + kCreatedListName)))
        if (!name.startsWith(kVersionPrefix) &&
            (UpdateFileName(name) || name == kManifestFileName || name == kManifestSignatureFileName))
            plan.changes << FileChange{UpdateTarget(in, name), QString(), name};
    // What is replaced now is held only until the rollback is complete.
    plan.backupDir = DownloadFolder() + "rollback_" + BackupStamp();
    plan.keepBackup = false;
    // The restored backup is listed for removal, so that the next rollback takes the one before
    // it.
    plan.removeWhenDone = {dir};
    if (Status st = InstallAll(plan, log.sink()); !st) {
        log.write("rollback failed: " + st.message());
        return 1;
    }
    log.write("backup " + stamps.last() + " restored");
    return 0;
}

// The executable itself under its own name, wherever it lives; any other file under its
// file name.
int verify(const Installation& in, const QString& file) {
    // canonicalFilePath resolves symbolic links, so the executable is recognised when reached
    // through a link. It is empty for a path that does not exist, and without the test for that
    // two missing files would count as the same one.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString name =
        !canonical.isEmpty() && canonical == QFileInfo(in.executable).canonicalFilePath() ? ExecutableFileName()
                                                                                           : QFileInfo(file).fileName();
    const Result<QString> version =
        VerifyFileAgainstManifest(file, name, ProgramFolder(), ReadFtpSettings().publicKey);
    if (!version) {
        std::fprintf(stderr, "update rejected: %s\n", version.message().toLocal8Bit().constData());
        return 1;
    }
    std::printf("signature good: %s (version %s)\n", file.toLocal8Bit().constData(), version->toLocal8Bit().constData());
    return 0;
}

}  // namespace

// Keep the fields in this order and zero-padded: rollback relies on the text order being the time
// order.
QString BackupStamp() { return QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss"); }

// Arguments that match no option are passed over without an error. If several commands are given,
// the last one wins.
Result<UpdateCommand> ParseUpdateCommand(const QStringList& args) {
    UpdateCommand c;
    QString error;
    for (int i = 0; i < args.size(); ++i) {
        // Only the option name is matched in lower case; values are taken from args unchanged,
        // since paths can depend on case.
        const QString a = args[i].toLower();
        // Takes the next argument and moves i past it, so a value is not read as an option in the
        // next round. With "--verify-update" as the last argument nothing is taken, and the error
        // is returned after the loop.
        auto value = [&](QString* out) {
            if (i + 1 < args.size()) *out = args[++i];
            else error = args[i] + " needs a value";
        };
        if (a == "--apply-update") c.kind = UpdateCommand::Apply;
        else if (a == "--fetch-update") c.kind = UpdateCommand::Fetch;
        else if (a == "--rollback-update") c.kind = UpdateCommand::Rollback;
        else if (a == "--verify-update") { c.kind = UpdateCommand::Verify; value(&c.file); }
        else if (a == "--update-keygen") { c.kind = UpdateCommand::Keygen; value(&c.dir); }
        else if (a == "--sign-manifest") { c.kind = UpdateCommand::SignManifest; value(&c.dir); }
        // Values of --sign-manifest only; left empty without one.
        else if (a == "--version" && i + 1 < args.size()) c.version = args[++i];
        else if (a == "--secret-key" && i + 1 < args.size()) c.secretKey = args[++i];
    }
    if (!error.isEmpty()) return Status::refused(error);
    if (c.kind == UpdateCommand::SignManifest && (c.secretKey.isEmpty() || c.version.isEmpty()))
        return Status::refused("--sign-manifest DIR needs --version V and --secret-key KEY");
    return c;
}

int RunUpdateCommand(const UpdateCommand& c, const Installation& in) {
    auto report = [](const Status& result, const QString& success) {
        if (!result) std::fprintf(stderr, "%s\n", result.message().toLocal8Bit().constData());
        else std::printf("%s\n", success.toLocal8Bit().constData());
        return result ? 0 : 1;
    };
    switch (c.kind) {
    case UpdateCommand::None: return 0;
    case UpdateCommand::Verify: return verify(in, c.file);
    case UpdateCommand::Keygen: {
        const Result<QString> pub = GenerateUpdateKeys(c.dir);
        // The printed line has the form of the setting, ready for the configuration. valueOr is
        // needed because this text is built before report looks at the status, even when key
        // generation failed.
        return report(pub.status(), "UpdatePublicKey=" + pub.valueOr(QString()));
    }
    case UpdateCommand::SignManifest: {
        const Result<Manifest> m = SignRelease(c.dir, c.version, c.secretKey);
        // The success text is built before report runs, so the condition keeps m from being
        // dereferenced after a failure.
        return report(m.status(), m ? "signed: " + QDir(c.dir).absoluteFilePath(kManifestFileName) + " (version " +
                                          m->version + ", " + QString::number(m->files.size()) + " files)"
                                    : QString());
    }
    default: break;
    }
    // Created only after the switch, so verifying, key generation and signing leave no update log.
    UpdaterLog log;
    if (c.kind == UpdateCommand::Apply) return apply(in, log);
    if (c.kind == UpdateCommand::Fetch) return fetch(in, log);
    // Whatever is neither handled in the switch nor Apply or Fetch ends up here as a rollback, so
    // a new kind needs its own case above.
    return rollback(in, log);
}

Status RecoverUpdateAtStart() {
    // The journal's existence is the sign of an unfinished install. Without one the function
    // returns before a log is created, so a normal start writes nothing.
    if (!QFileInfo::exists(InstallJournalFile())) return {};
    UpdaterLog log;
    const Result<QString> done = RecoverInterruptedInstall(log.sink());
    if (!done) {
        log.write("the interrupted install cannot be finished or undone: " + done.message());
        // The failure goes back to the caller as well as into the log, because the installed files
        // may then be a mix of old and new.
        return done.status().withContext(QStringLiteral("interrupted update: "));
    }
    log.write(*done);
    return {};
}

}  // namespace zldr::update
