#include "host/systemd_unit.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <pwd.h>

namespace zldr {

namespace {

// A path as one word of an ExecStart line: quoted, with systemd's specifier sign doubled.
QString execWord(const QString& s) {
    // Backslashes go first: done later, the ones added before quotes would be doubled again. A
    // path a"b\c becomes "a\"b\\c", and 100% becomes "100%%".
    QString w = s;
    w.replace("\\", "\\\\").replace("\"", "\\\"").replace("%", "%%");
    return "\"" + w + "\"";
}

// A path in a unit stands on one line and is taken without the blanks around it.
bool fitsInUnit(const QString& path) {
    // A line break inside a path would end the setting and start another one in the unit.
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    // A backslash at the end would join the next line of the unit to this one.
    return !path.isEmpty() && path.trimmed() == path && !path.endsWith('\\');
}

// Home folders are hidden from the service unless the server lives in one.
bool isUnderHomes(const QString& path) {
    for (const char* top : {"/home", "/root", "/run/user"}) {
        const QString t = QString::fromLatin1(top);
        // The added slash keeps "/homework" from counting as "/home".
        if (path == t || path.startsWith(t + "/")) return true;
    }
    return false;
}

Status systemctl(const QStringList& args) {
    QProcess p;
    p.start("systemctl", args);
    if (!p.waitForFinished(60000)) return Status::io("systemctl " + args.join(' ') + ": " + p.errorString());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return Status::io("systemctl " + args.join(' ') + ": " +
                          QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return Status::ok();
}

// The package's own unit, if it shipped one of that name.
QString packageUnit(const UnitLocation& where, const QString& unit) {
    for (const QString& dir : where.packageDirectories)
        if (QFile::exists(dir + "/" + unit)) return dir + "/" + unit;
    return {};
}

}  // namespace

UnitLocation ResolveUnitLocation(const QString& overrideDir) {
    if (!overrideDir.isEmpty()) return {overrideDir, false, {}};
    const QString env = qEnvironmentVariable("ZLDR_SYSTEMD_UNIT_DIR");
    if (!env.isEmpty()) return {env, false, {}};
    return {"/etc/systemd/system", true, {"/lib/systemd/system", "/usr/lib/systemd/system"}};
}

QString UnitNameFor(const QString& serviceName) {
    QString out;
    const QByteArray utf8 = serviceName.toUtf8();
    for (int i = 0; i < utf8.size(); ++i) {
        // Without the cast a byte from 0x80 up could be negative and print as eight hex digits
        // instead of two.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A dot is escaped only in first place: ".a b" becomes "\x2ea\x20b". A slash is escaped as
        // well, so the name cannot lead into another folder.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
                           (c == '.' && i > 0);
        out += plain ? QString(QChar(c)) : QString::asprintf("\\x%02x", c);
    }
    return out + ".service";
}

QString UnitFileText(const QString& serviceName, const QString& executable, const QString& home,
                     const UnitOptions& options) {
    const QString folder = QDir::cleanPath(home);
    const bool underHome = isUnderHomes(folder) || isUnderHomes(QFileInfo(executable).absolutePath());
    QString text = "[Unit]\n"
                   "Description=Zeldar terminal server " + serviceName + "\n"
                   "After=network-online.target\n"
                   "Wants=network-online.target\n"
                   "\n"
                   "[Service]\n"
                   // Ready once the listener answers; the main thread pings the watchdog.
                   "Type=notify\n"
                   "NotifyAccess=main\n"
                   "WatchdogSec=" + QString::number(kWatchdogSeconds) + "\n";
    if (!options.user.isEmpty()) text += "User=" + options.user + "\n";
    text += "ExecStart=" + execWord(executable) + " --home " + execWord(home) + "\n"
            // Taken as it stands (no quotes), so only the specifier sign is doubled.
            "WorkingDirectory=" + QString(folder).replace("%", "%%") + "\n"
            "KillSignal=SIGTERM\n"
            // Running exchanges get up to 20 minutes to finish on stop, after a STOP_GRACE
            // of up to 5 minutes.
            "TimeoutStopSec=1560\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            // Refused settings or options: restarting cannot help, and the journal holds why.
            "RestartPreventExitStatus=2\n"
            "\n"
            // The server needs the network, its program folder (settings, log, embedded
            // database, scripts) and nothing else of the system.
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ReadWritePaths=" + execWord(folder) + "\n" +
            (underHome ? "ProtectHome=read-only\n" : "ProtectHome=yes\n") +
            "PrivateTmp=yes\n"
            "PrivateMounts=yes\n"
            "PrivateDevices=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged\n"
            "SystemCallErrorNumber=EPERM\n";
    // Terminals usually use 6001; a port below 1024 needs the one capability to bind it.
    if (options.port > 0 && options.port < 1024) {
        text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
        if (!options.user.isEmpty()) text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    } else {
        text += "CapabilityBoundingSet=\n";
    }
    text += "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n";
    return text;
}

QString DefaultServiceUser(const QString& home) {
    const QFileInfo folder(home);
    // A folder that does not exist gives the same empty result as one owned by root.
    if (!folder.exists() || folder.ownerId() == 0) return {};
    return folder.owner();
}

Result<QString> WriteUnitFile(const QString& directory, const QString& serviceName, const QString& executable,
                              const QString& home, const UnitOptions& options) {
    for (const QString& path : {executable, home}) {
        if (!fitsInUnit(path)) return Status::refused(path + ": this path cannot be written into a systemd unit");
    }
    if (!QDir().mkpath(directory)) return Status::io(directory + ": the folder cannot be made");
    QSaveFile f(directory + "/" + UnitNameFor(serviceName));
    if (!f.open(QIODevice::WriteOnly)) return Status::io(f.fileName() + ": " + f.errorString());
    f.write(UnitFileText(serviceName, executable, home, options).toUtf8());
    if (!f.commit()) return Status::io(f.fileName() + ": " + f.errorString());
    // Readable by all, as systemd's own units are, whatever the umask.
    QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return f.fileName();
}

Status InstallUnit(const UnitLocation& where, const QString& serviceName, const QString& executable,
                   const QString& home, const UnitOptions& options) {
    // The account must exist here; a unit written for another machine (the package) need not.
    if (!options.user.isEmpty() && !::getpwnam(options.user.toLocal8Bit().constData()))
        return Status::refused(options.user + ": no such user");
    const Result<QString> written = WriteUnitFile(where.directory, serviceName, executable, home, options);
    if (!written) return written.status();
    if (!where.runSystemctl) return Status::ok();
    if (Status s = systemctl({"daemon-reload"}); !s) return s;
    return systemctl({"enable", UnitNameFor(serviceName)});
}

Status UninstallUnit(const UnitLocation& where, const QString& serviceName) {
    const QString unit = UnitNameFor(serviceName);
    const QString path = where.directory + "/" + unit;
    if (!QFile::exists(path)) {
        if (const QString shipped = packageUnit(where, unit); !shipped.isEmpty())
            return Status::refused(shipped + ": this unit belongs to the zldrserver package; remove the package "
                                   "(apt remove zldrserver) or stop and disable the service (systemctl disable --now " +
                                   unit + ")");
        return Status::refused(path + ": no such service installed");
    }
    if (where.runSystemctl) (void)systemctl({"disable", unit});  // a unit never enabled is removed all the same
    if (!QFile::remove(path)) return Status::io(path + ": cannot be removed");
    if (where.runSystemctl) (void)systemctl({"daemon-reload"});
    return Status::ok();
}

bool UnitInstalled(const UnitLocation& where, const QString& serviceName) {
    const QString unit = UnitNameFor(serviceName);
    return QFile::exists(where.directory + "/" + unit) || !packageUnit(where, unit).isEmpty();
}

}  // namespace zldr
