#include "support/server_fixture.h"

#include <QDir>
#include <QFile>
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

int runToEnd(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(ZLDR_SERVER_BINARY, args);
    if (!p.waitForFinished(60000)) return -1;
    if (out) *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(ServiceInstall, InstallAndUninstallTheUnitNamedAfterTheService) {
    QTemporaryDir dir;
    const QString home = dir.path() + "/srv";
    const QString units = dir.path() + "/units";
    writeSettings(home, "my-db:1", 6001);

    QByteArray out;
    ASSERT_EQ(runToEnd({"--home", home, "/install", "--unit-dir", units}, &out), 0) << out.toStdString();
    const QString unit = units + "/ServiceZLDRServer_MY_DB_1_6001.service";
    QFile f(unit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << out.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("--home \"" + QDir(home).absolutePath() + "/\"")) << text.toStdString();
    // Installing never starts a server: no log, no database.
    EXPECT_FALSE(QFile::exists(home + "/DB"));

    ASSERT_EQ(runToEnd({"--home", home, "-UNINSTALL", "--unit-dir", units}), 0);
    EXPECT_FALSE(QFile::exists(unit));
    // Nothing left to remove is an error the caller sees.
    EXPECT_NE(runToEnd({"--home", home, "-uninstall", "--unit-dir", units}, &out), 0);
    EXPECT_TRUE(out.contains("no such service installed"));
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
        ASSERT_EQ(runToEnd({"--home", home, "--install", "--unit-dir", units}), 0);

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
