#include "support/server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

void writeSettings(const QString& home, const QString& database, int port) {
    QDir().mkpath(home + "/INI");
    QFile f(home + "/INI/zldrserver.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[fmMain]\r\nDATABASE=%1\r\nPORT=%2\r\nchAutoOpenPort=1\r\n").arg(database).arg(port).toUtf8());
}

QString logOf(const QString& home) {
    QString all;
    for (const QFileInfo& f : QDir(home + "/LOG").entryInfoList({"*.log"}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
    }
    return all;
}

}  // namespace

// Every spelling an administrator may type installs and removes, and never starts a server.
TEST(ServiceInstall, EverySpellingOfInstallAndUninstall) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/srv";
    const QString units = dir.path() + "/units";
    writeSettings(home, "TSD_DEPOT", 6001);
    const QString unit = units + "/ServiceZLDRServer_TSD_DEPOT_6001.service";
    const QStringList spellings[][2] = {
        {{"install", "--home", home, "--unit-dir", units}, {"uninstall", "--home", home, "--unit-dir", units}},
        {{"--home", home, "--unit-dir", units, "INSTALL"}, {"--home", home, "--unit-dir", units, "Uninstall"}},
        {{"--install", "--home", home, "--unit-dir", units}, {"--uninstall", "--home", home, "--unit-dir", units}},
        {{"-install", "--home", home, "--unit-dir", units}, {"/uninstall", "--home", home, "--unit-dir", units}},
    };
    for (const auto& pair : spellings) {
        const BinaryRun installed = RunBinary(pair[0]);
        EXPECT_EQ(installed.code, 0) << pair[0].join(' ').toStdString() << installed.err.toStdString();
        EXPECT_TRUE(QFile::exists(unit)) << pair[0].join(' ').toStdString();
        const BinaryRun removed = RunBinary(pair[1]);
        EXPECT_EQ(removed.code, 0) << pair[1].join(' ').toStdString() << removed.err.toStdString();
        EXPECT_FALSE(QFile::exists(unit)) << pair[1].join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(home + "/DB"));
}

TEST(ServiceInstall, HelpPrintsUsageAndEnds) {
    QTemporaryDir dir;
    for (const char* help : {"--help", "-h", "/?"}) {
        const BinaryRun r = RunBinary({"--home", dir.path(), help});
        EXPECT_EQ(r.code, 0) << help;
        EXPECT_TRUE(r.out.startsWith("Usage: zldrserver")) << help << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--backup FILE"));
    }
    // Nothing of a server was started: no log, no database.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// A service that will never listen is reported at install, on the console and in the log.
TEST(ServiceInstall, WarnsWhenTheServiceWillNotListen) {
    struct Case {
        QString settings;
        QString says;  // empty: no warning
    };
    const Case cases[] = {
        {"PORT=6001\r\n", "chAutoOpenPort=0"},
        {"PORT=6001\r\nchAutoOpenPort=yes\r\n", "chAutoOpenPort=yes"},
        {"PORT=abc\r\nchAutoOpenPort=1\r\n", "PORT=abc"},
        {"PORT=6001\r\nchAutoOpenPort=1\r\n", ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/INI");
        QFile f(dir.path() + "/INI/zldrserver.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[fmMain]\r\n" + c.settings).toUtf8());
        f.close();
        const BinaryRun r = RunBinary({"install", "--home", dir.path(), "--unit-dir", dir.path() + "/units"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QString log = logOf(dir.path());
        if (c.says.isEmpty()) {
            EXPECT_FALSE(r.err.contains("will not listen")) << r.err.toStdString();
            EXPECT_FALSE(log.contains("TCPServer")) << log.toStdString();
            continue;
        }
        EXPECT_TRUE(r.err.contains("warning: the service will not listen for terminals: " + c.says)) << r.err.toStdString();
        EXPECT_TRUE(log.contains("установлена, но TCPServer не будет открыт: " + c.says)) << log.toStdString();
    }
}

TEST(ServiceInstall, InstallAndUninstallTheUnitNamedAfterTheService) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/srv";
    const QString units = dir.path() + "/units";
    writeSettings(home, "my-db:1", 6001);

    const BinaryRun installed = RunBinary({"--home", home, "/install", "--unit-dir", units});
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString();
    const QString unit = units + "/ServiceZLDRServer_MY_DB_1_6001.service";
    QFile f(unit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << installed.out.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("--home \"" + QDir(home).absolutePath() + "/\"")) << text.toStdString();
    // Installing never starts a server: no log, no database.
    EXPECT_FALSE(QFile::exists(home + "/DB"));

    ASSERT_EQ(RunBinary({"--home", home, "-UNINSTALL", "--unit-dir", units}).code, 0);
    EXPECT_FALSE(QFile::exists(unit));
    // Nothing left to remove is an error the caller sees.
    const BinaryRun again = RunBinary({"--home", home, "-uninstall", "--unit-dir", units});
    EXPECT_NE(again.code, 0);
    EXPECT_TRUE(again.err.contains("no such service installed"));
}

// Started by systemd with its unit installed, the process is the service (its companion
// thread beeps once); "reconfig" makes it a desktop server all the same.
TEST(ServiceInstall, RunModeFollowsTheInstalledUnit) {
    for (const bool reconfig : {false, true}) {
        QTemporaryDir dir;
        const QString home = dir.path() + "/srv";
        const QString units = dir.path() + "/units";
        const int port = FreePort();
        writeSettings(home, "TSD_DEPOT", port);
        ASSERT_EQ(RunBinary({"--home", home, "--install", "--unit-dir", units}).code, 0);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("INVOCATION_ID", "0123456789abcdef");
        env.insert("ZLDR_SYSTEMD_UNIT_DIR", units);
        p.setProcessEnvironment(env);
        QStringList args{"--home", home, "--headless"};
        if (reconfig) args.prepend("reconfig");  // plain, as the first argument
        p.start(ZLDR_SERVER_BINARY, args);
        ASSERT_TRUE(p.waitForStarted());
        TerminalClient client;
        for (int i = 0; i < 300 && !client.connectTo(port, std::chrono::seconds(5)); ++i) QThread::msleep(50);
        ASSERT_TRUE(client.isConnected());
        EXPECT_EQ(client.readLine().value_or(""), "ZELDAR");
        client.close();
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.readAllStandardError().contains('\a'), !reconfig) << (reconfig ? "reconfig" : "service");
    }
}
