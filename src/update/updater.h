#pragma once
// The program's own update modes and the administrator's tools, run from the command line:
//   --apply-update             the updater the launcher runs: every pending file
//   --fetch-update             the executable alone, for the update script
//   --verify-update FILE       checks FILE against the installed signed manifest
//   --rollback-update          puts the newest backup back
//   --update-keygen DIR        makes the update key pair
//   --sign-manifest DIR --version V --secret-key KEY
//                              signs the release in DIR (signature.h, SignRelease)
// A file is installed only when the signed manifest names its bytes and its version is
// newer than the installed one; the files it replaces are kept in
// Backup/<yyyymmdd_hhnnss>/, and the new ones go in all together or not at all
// (install_journal.h).

#include "base/status.h"
#include "update/installation.h"

#include <QString>
#include <QStringList>

namespace zldr::update {

struct UpdateCommand {
    enum Kind { None, Apply, Fetch, Verify, Rollback, Keygen, SignManifest } kind = None;
    QString file;       // Verify
    QString dir;        // Keygen, SignManifest
    QString version;    // SignManifest
    QString secretKey;  // SignManifest
};

// A switch without its value is an error.
[[nodiscard]] Result<UpdateCommand> ParseUpdateCommand(const QStringList& args);

// Runs the command and returns the process's exit status (0 success, 1 failure). The
// updater modes write what they do to a log of their own, LOG/updateFTP_<stamp>.log.
[[nodiscard]] int RunUpdateCommand(const UpdateCommand& command, const Installation& in);

// At start, before anything else uses the program folder: finishes or undoes an install
// that was cut short, with what was done in the updater's log. An error leaves the folder
// as it was found; the start must not go on then.
[[nodiscard]] Status RecoverUpdateAtStart();

// The backup folder name for a time: yyyymmdd_hhnnss.
QString BackupStamp();

}  // namespace zldr::update
