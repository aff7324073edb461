#include "app/service_install.h"

#include "app/server_core.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/service_name.h"
#include "host/settings.h"
#include "host/systemd_unit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace zldr {

namespace {

void printError(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

// Why install will not write a unit that runs as root unasked.
QString rootServiceRefusal(const QString& folder) {
    return "the program folder " + folder +
           " belongs to root and no --user was given, so the service would run as root.\n"
           "Name the account it runs as with --user NAME; the account must be able to write the folder, e.g.\n"
           "  adduser --system --group zldr && chown -R zldr:zldr " + folder + "\n"
           "  zldrserver install --home " + folder + " --user zldr\n"
           "(--user root installs it as root all the same.)";
}

// Run as root for a service account that owns the program folder, this start has just
// written the service scripts, the version file, INI/ and the log as root: the service
// rewrites them at its every start, so they go to the account. Entries of other owners,
// and the executable itself, stay as they are.
Status handFolderTo(const QString& folder, const QString& user, const QString& executable) {
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    if (!pw || pw->pw_uid == 0 || QFileInfo(folder).ownerId() != pw->pw_uid) return Status::ok();
    const QString self = QFileInfo(executable).canonicalFilePath();
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry(path);
        if (entry.isSymLink() || entry.ownerId() != 0 || entry.canonicalFilePath() == self) continue;
        if (::lchown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return Status::io(path + ": cannot be given to " + user + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    }
    return Status::ok();
}

// The account can write the folder as its owner or through its group (ACLs aside).
bool mayWrite(const QString& folder, const QString& user) {
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    const QFileInfo f(folder);
    if (!pw || pw->pw_uid == 0 || f.ownerId() == pw->pw_uid) return true;
    if (f.permissions() & QFile::WriteOther) return true;
    return f.groupId() == pw->pw_gid && (f.permissions() & QFile::WriteGroup);
}

}  // namespace

// install / uninstall: the unit, then the end of the process.
int RunInstall(const CommandLine& cl, const QString& exe) {
    const UnitLocation units = ResolveUnitLocation(cl.unitDir);
    const QString name = ServiceName();
    if (!cl.install) {
        if (const Status removed = UninstallUnit(units, name); !removed) {
            printError(removed.message());
            return 1;
        }
        std::printf("removed %s\n", UnitNameFor(name).toLocal8Bit().constData());
        return 0;
    }
    UnitOptions options;
    options.user = cl.user.isEmpty() ? DefaultServiceUser(ProgramFolder()) : cl.user;
    options.port = ListenerPortFromSetting(ReadMainSetting("PORT", "6001"));
    // A root service only when asked for by name: the folder's owner is root, so nobody
    // else could write it, and nothing says whom the service is for.
    if (options.user.isEmpty()) {
        const QString folder = QDir::cleanPath(ProgramFolder());
        printError("zldrserver: install refused: " + rootServiceRefusal(folder));
        TheLog().write("Служба " + name + " не установлена: папка программы " + folder +
                       " принадлежит root, а --user не указан");
        return 2;
    }
    if (options.user == QLatin1String("root")) options.user.clear();  // the unit's default account
    if (const Status installed = InstallUnit(units, name, exe, ProgramFolder(), options); !installed) {
        printError(installed.message());
        return 1;
    }
    const QString folder = QDir::cleanPath(ProgramFolder());
    std::printf("installed %s (runs as %s)\n", UnitNameFor(name).toLocal8Bit().constData(),
                (options.user.isEmpty() ? QStringLiteral("root") : options.user).toLocal8Bit().constData());
    if (options.user.isEmpty()) printError("warning: the service runs as root, as --user root asked");
    else if (!mayWrite(folder, options.user))
        printError("warning: " + options.user + " cannot write the program folder " + folder +
                   ": the service will not start until it can (chown -R " + options.user + ": " + folder + ")");
    // A service that never listens looks healthy to systemd: say so now, not on the first day.
    if (const QString blocking = ListenerBlockingSetting(); !blocking.isEmpty()) {
        printError("warning: the service will not listen for terminals: " + blocking + " in " + SettingsFile() +
                   " (" + kListenerSettingsHint + ")");
        TheLog().write("Служба " + name + " установлена, но TCPServer не будет открыт: " + blocking);
    }
    // Last, after every line of this run has reached the log.
    if (::geteuid() == 0 && !options.user.isEmpty()) {
        if (const Status handed = handFolderTo(folder, options.user, exe); !handed)
            printError("warning: " + handed.message());
    }
    return 0;
}

}  // namespace zldr
