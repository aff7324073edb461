#pragma once
// The program's own update modes and the administrator's tools, run from the command line:
//   --apply-update             the updater the launcher runs: every pending file
//   --fetch-update             the executable alone, for the update script
//   --verify-update FILE       checks FILE against FILE.sig
//   --rollback-update          puts the newest backup back
//   --update-keygen DIR        makes the update key pair
//   --sign-update FILE --secret-key KEY
// A file is installed only when its signature checks out against UpdatePublicKey; the
// files it replaces are kept in Backup/<yyyymmdd_hhnnss>/, and the new ones go in all
// together or not at all.

#include "update/installation.h"

#include <QString>
#include <QStringList>

namespace zldr::update {

struct UpdateCommand {
    enum Kind { None, Apply, Fetch, Verify, Rollback, Keygen, Sign } kind = None;
    QString file;       // Verify, Sign
    QString dir;        // Keygen
    QString secretKey;  // Sign
    QString error;      // a switch without its value
};

UpdateCommand ParseUpdateCommand(const QStringList& args);

// Runs the command and returns the process's exit status (0 success, 1 failure). The
// updater modes write what they do to a log of their own, LOG/updateFTP_<stamp>.log.
int RunUpdateCommand(const UpdateCommand& command, const Installation& in);

// The backup folder name for a time: yyyymmdd_hhnnss.
QString BackupStamp();

}  // namespace zldr::update
