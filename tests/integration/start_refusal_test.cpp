// A mistyped option or setting does not start a server that does something else: the real
// binary ends with exit status 2 and one line that names what it refused.

#include "support/server_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

void writeSettings(const QString& home, const QString& lines) {
    QDir().mkpath(home + "/INI");
    QFile ini(home + "/INI/zldrserver.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[fmMain]\r\n" + lines).toUtf8());
}

// The log texts of every file of LOG/, after their time stamps.
QStringList logTexts(const QString& home) {
    QStringList texts;
    QDir dir(home + "/LOG");
    for (const QString& name : dir.entryList({"*.log"}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts)) texts << line.mid(21);
    }
    return texts;
}

TEST(StartRefusal, BadOptionsAndSettingsEndWithStatusTwoAndOneLine) {
    // "%1" stands for the settings file.
    const struct {
        QStringList args;
        QString settings;
        QString line;
        bool logged;  // also in the log of this start
    } cases[] = {
        {{"--bogus-option"}, "PORT=6001\r\n", "zldrserver: unknown option --bogus-option (--help lists the options)", false},
        {{"--demo-dat"}, "PORT=6001\r\n", "zldrserver: unknown option --demo-dat (--help lists the options)", false},
        {{"--user"}, "PORT=6001\r\n", "zldrserver: --user needs the account the service runs as", false},
        {{}, "DRIVER=MYSQL\r\n", "zldrserver: DRIVER=MYSQL in %1 is not SQLITE or MSSQL", true},
        {{}, "DRIVER=MSQL\r\nPORT=6001\r\n", "zldrserver: DRIVER=MSQL in %1 is not SQLITE or MSSQL", true},
        {{}, "PORT=70000\r\nchAutoOpenPort=1\r\n", "zldrserver: PORT=70000 in %1 is not a port number (1 to 65535)", true},
        {{}, "PORT=0\r\n", "zldrserver: PORT=0 in %1 is not a port number (1 to 65535)", true},
        {{"install"}, "PORT=-1\r\n", "zldrserver: PORT=-1 in %1 is not a port number (1 to 65535)", true},
        // A listener open to more than was meant is worse than none.
        {{}, "ALLOW_FROM=10.0.0.0/33\r\n", "zldrserver: ALLOW_FROM=10.0.0.0/33 in %1: '10.0.0.0/33': the prefix length must be 0 to 32",
         true},
        {{}, "LISTEN_ADDRESS=shop-server\r\n", "zldrserver: LISTEN_ADDRESS=shop-server in %1: 'shop-server' is not an IP address",
         true},
        // The embedded-database tools take the engine from DRIVER too.
        {{"--demo-data"}, "DRIVER=MYSQL\r\n", "zldrserver: DRIVER=MYSQL in %1 is not SQLITE or MSSQL", false},
        {{"--backup", "copy.sqlite"}, "DRIVER=mysql\r\n", "zldrserver: DRIVER=mysql in %1 is not SQLITE or MSSQL", false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString home = dir.path();
        writeSettings(home, c.settings);
        const QString file = home + "/INI/zldrserver.ini";
        const BinaryRun r = RunBinary(QStringList{"--home", home, "--headless", "--unit-dir", home + "/units"} + c.args);
        const std::string what = (c.args.join(' ') + " " + c.settings.simplified()).toStdString();
        EXPECT_EQ(r.code, 2) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(r.err, QString(c.line).arg(file) + "\n") << what;
        EXPECT_EQ(r.out, "") << what;
        const QStringList log = logTexts(home);
        if (c.logged) {
            EXPECT_EQ(log, QStringList({"Ошибка настроек: " + QString(c.line).arg(file).section(": ", 1)})) << what;
        } else {
            EXPECT_TRUE(log.isEmpty()) << what;
        }
        EXPECT_FALSE(QFile::exists(home + "/DB")) << what << ": no database was made";
        EXPECT_FALSE(QFile::exists(home + "/ZLDRS_start.sh")) << what << ": the scripts were not written";
    }
}

// As the service (systemd started the installed unit) the same line goes to the journal
// (standard error) and the log, and the exit status makes systemd show the unit failed.
TEST(StartRefusal, TheServiceRefusesTheSameWay) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/srv";
    const QString units = dir.path() + "/units";
    writeSettings(home, QStringLiteral("PORT=%1\r\nchAutoOpenPort=1\r\n").arg(FreePort()));
    ASSERT_EQ(RunBinary({"--home", home, "install", "--unit-dir", units, "--user", CurrentUserName()}).code, 0);
    writeSettings(home, "PORT=6001\r\nDRIVER=MYSQL\r\nchAutoOpenPort=1\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("INVOCATION_ID", "0123456789abcdef");
    env.insert("ZLDR_SYSTEMD_UNIT_DIR", units);
    p.setProcessEnvironment(env);
    p.start(ZLDR_SERVER_BINARY, {"--home", home});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    const QString line = "DRIVER=MYSQL in " + home + "/INI/zldrserver.ini is not SQLITE or MSSQL";
    EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()), "zldrserver: " + line + "\n");
    EXPECT_TRUE(logTexts(home).contains("Ошибка настроек: " + line)) << logTexts(home).join('\n').toStdString();
}

// Settings the start can use as they are: a driver in another letter case, an empty PORT
// (no listener, as before), a PORT that is no number (no listener, as before).
TEST(StartRefusal, SettingsThatStartAsBefore) {
    const struct {
        QString settings;
        QString says;
    } cases[] = {
        {"PORT=%1\r\nchAutoOpenPort=1\r\nDRIVER=sqlite\r\n", "listening on port"},
        {"PORT=\r\nchAutoOpenPort=1\r\n", "not listening for terminals: PORT="},
        {"PORT=abc\r\nchAutoOpenPort=1\r\n", "not listening for terminals: PORT=abc"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        writeSettings(dir.path(), QString(c.settings).replace("%1", QString::number(FreePort())));
        QProcess p;
        p.start(ZLDR_SERVER_BINARY, {"--home", dir.path(), "--headless"});
        QString out;
        QElapsedTimer t;
        t.start();
        while (!out.contains(c.says) && t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            out += QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        }
        EXPECT_TRUE(out.contains(c.says)) << c.settings.toStdString() << "\n" << out.toStdString();
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << c.settings.toStdString();
    }
}

}  // namespace
