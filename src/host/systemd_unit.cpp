#include "host/systemd_unit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

namespace zldr {

namespace {

// A path as one word of an ExecStart line: quoted, with systemd's specifier sign doubled.
QString execWord(const QString& s) {
    QString w = s;
    w.replace("\\", "\\\\").replace("\"", "\\\"").replace("%", "%%");
    return "\"" + w + "\"";
}

QString systemctl(const QStringList& args) {
    QProcess p;
    p.start("systemctl", args);
    if (!p.waitForFinished(60000)) return "systemctl " + args.join(' ') + ": " + p.errorString();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "systemctl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return {};
}

}  // namespace

UnitLocation ResolveUnitLocation(const QString& overrideDir) {
    if (!overrideDir.isEmpty()) return {overrideDir, false};
    const QString env = qEnvironmentVariable("ZLDR_SYSTEMD_UNIT_DIR");
    if (!env.isEmpty()) return {env, false};
    return {"/etc/systemd/system", true};
}

QString UnitNameFor(const QString& serviceName) {
    QString out;
    const QByteArray utf8 = serviceName.toUtf8();
    for (int i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
                           (c == '.' && i > 0);
        out += plain ? QString(QChar(c)) : QString::asprintf("\\x%02x", c);
    }
    return out + ".service";
}

QString UnitFileText(const QString& serviceName, const QString& executable, const QString& home) {
    return "[Unit]\n"
           "Description=Zeldar terminal server " + serviceName + "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + execWord(executable) + " --home " + execWord(home) + "\n"
           "WorkingDirectory=" + execWord(home) + "\n"
           "KillSignal=SIGTERM\n"
           // Running exchanges get up to 20 minutes to finish on stop.
           "TimeoutStopSec=1260\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

QString InstallUnit(const UnitLocation& where, const QString& serviceName,
                    const QString& executable, const QString& home) {
    QDir().mkpath(where.directory);
    const QString unit = UnitNameFor(serviceName);
    QSaveFile f(where.directory + "/" + unit);
    if (!f.open(QIODevice::WriteOnly)) return f.fileName() + ": " + f.errorString();
    f.write(UnitFileText(serviceName, executable, home).toUtf8());
    if (!f.commit()) return f.fileName() + ": " + f.errorString();
    if (!where.runSystemctl) return {};
    if (QString e = systemctl({"daemon-reload"}); !e.isEmpty()) return e;
    return systemctl({"enable", unit});
}

QString UninstallUnit(const UnitLocation& where, const QString& serviceName) {
    const QString unit = UnitNameFor(serviceName);
    const QString path = where.directory + "/" + unit;
    if (!QFile::exists(path)) return path + ": no such service installed";
    if (where.runSystemctl) systemctl({"disable", unit});
    if (!QFile::remove(path)) return path + ": cannot be removed";
    if (where.runSystemctl) systemctl({"daemon-reload"});
    return {};
}

bool UnitInstalled(const UnitLocation& where, const QString& serviceName) {
    return QFile::exists(where.directory + "/" + UnitNameFor(serviceName));
}

}  // namespace zldr
