// The whole self-update on loopback: a real FTP server, a copy of the real binary in a
// program folder of its own, the launcher, the updater and the restart.

#include "host/paths.h"
#include "host/protect.h"
#include "update/ftp_settings.h"

#include "support/ftp_server.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

using namespace zldr;
using zldr::test::FtpServer;
using zldr::test::TerminalClient;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Runs the program to its end; the exit code, -1 when it did not end normally.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) return -1;
    if (out) *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The restarted server is an orphan of the launcher: it becomes our child, to reap.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        pf_ = tmp_.path() + "/srv/";
        exe_ = pf_ + "zldrserver";
        oldBuild_ = test::FileBytes(ZLDR_SERVER_BINARY);
        newBuild_ = oldBuild_ + "\nnew build 2.0\n";  // still runs: the loader ignores the tail
        ASSERT_TRUE(test::WriteFileBytes(exe_, oldBuild_));
        QFile::setPermissions(exe_, QFile::permissions(ZLDR_SERVER_BINARY));
        port_ = test::FreePort();
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "INI/zldrserver.ini",
                  QString("[fmMain]\nPORT=%1\nchAutoOpenPort=1\nDRIVER=SQLITE\nDATABASE=TSD_DEPOT\n").arg(port_).toUtf8()));
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "ProjectVersion/zldrserver.ver", "1.0\n"));

        QByteArray out;
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--update-keygen", tmp_.path() + "/keys"}, &out), 0)
            << out.toStdString();
        publicKey_ = QString::fromLatin1(out.trimmed()).section('=', 1);
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--update-keygen", tmp_.path() + "/other"}), 0);

        ASSERT_TRUE(ftp_.start());
        InitPaths(pf_, "zldrserver");
        SetMachineKeyFile(pf_ + "INI/machine.key");
        update::SaveFtpServer("127.0.0.1");
        update::SaveFtpPort(QString::number(ftp_.port()));
        update::SaveFtpLogin(ftp_.user());
        update::SaveFtpPassword(ftp_.password());
        update::SaveFtpDir("upd");
        update::SaveUpdatePublicKey(publicKey_);
    }

    void TearDown() override {
        for (pid_t pid : serverPids()) stop(pid);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Publishes the new build as version "2.0", signed with the given key folder.
    void publish(const QString& keyDir) {
        const QString file = tmp_.path() + "/publish/zldrserver";
        ASSERT_TRUE(test::WriteFileBytes(file, newBuild_));
        QByteArray out;
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--sign-update", file, "--secret-key", keyDir + "/update.key"}, &out), 0)
            << out.toStdString();
        ftp_.put("upd/zldrserver", newBuild_);
        ftp_.put("upd/zldrserver.sig", test::FileBytes(file + ".sig"));
        ftp_.put("upd/project.file", "zldrserver\n");
        ftp_.put("upd/ProjectVersion/zldrserver.ver", "2.0\n");
    }

    // Starts the program in the folder; returns its exit code.
    int firstStart() {
        QProcess p;
        p.setStandardOutputFile(pf_ + "out.txt");
        p.setStandardErrorFile(pf_ + "err.txt");
        p.start(exe_, {"--home", pf_, "--headless"});
        if (!p.waitForFinished(120000)) return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Servers of this program folder: their command line names it after --home.
    QList<pid_t> serverPids() const {
        QList<pid_t> pids;
        const QByteArray needle = QByteArray("--home") + '\0' + QFile::encodeName(pf_) + '\0';
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = entry.toInt(&numeric);
            if (!numeric) continue;
            QFile cmd("/proc/" + entry + "/cmdline");
            if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(needle) && !zombie(pid)) pids << pid;
        }
        return pids;
    }

    static bool zombie(pid_t pid) {
        QFile stat("/proc/" + QString::number(pid) + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        return close < 0 || s.mid(close + 2, 1) == "Z";
    }

    static void stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        waitFor([&] { return zombie(pid); }, std::chrono::seconds(60));
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        if (!zombie(pid)) ::kill(pid, SIGKILL);
    }

    bool greets() const {
        TerminalClient c;
        return c.connectTo(port_, std::chrono::seconds(5)) && c.readLine().value_or("") == "ZELDAR";
    }

    QString runningExe(pid_t pid) const { return QFileInfo("/proc/" + QString::number(pid) + "/exe").symLinkTarget(); }

    QStringList updaterLog() const {
        QString all;
        for (const QString& name : QDir(pf_ + "LOG").entryList({"updateFTP_*.log"}, QDir::Files, QDir::Name))
            all += QString::fromUtf8(test::FileBytes(pf_ + "LOG/" + name));
        return all.split("\r\n", Qt::SkipEmptyParts);
    }

    QTemporaryDir tmp_;
    QString pf_, exe_, publicKey_;
    QByteArray oldBuild_, newBuild_;
    int port_ = 0;
    FtpServer ftp_;
};

}  // namespace

TEST_F(SelfUpdate, SignedBuildIsInstalledAndStartsThenRollsBack) {
    publish(tmp_.path() + "/keys");
    ASSERT_EQ(firstStart(), 1);  // an update was found and launched
    EXPECT_EQ(test::FileBytes(pf_ + "updateFTP.load"), "zldrserver\n");
    EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/Temp/zldrserver.ver"), "2.0\n");

    // The new build serves: the process listening runs the file now in place.
    ASSERT_TRUE(waitFor([&] { return greets(); }, std::chrono::seconds(120))) << test::FileBytes(pf_ + "err.txt").toStdString();
    const QList<pid_t> pids = serverPids();
    ASSERT_EQ(pids.size(), 1);
    EXPECT_EQ(runningExe(pids[0]), exe_);
    EXPECT_EQ(test::FileBytes(exe_), newBuild_);
    EXPECT_TRUE(QFileInfo(exe_).isExecutable());
    EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/zldrserver.ver"), "2.0\n");
    EXPECT_FALSE(QFile::exists(pf_ + "updateFTP.txt"));  // the marker was used up by this start
    const QStringList backups = QDir(pf_ + "Backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(test::FileBytes(pf_ + "Backup/" + backups[0] + "/zldrserver"), oldBuild_);
    EXPECT_TRUE(updaterLog().last().endsWith("update installed"));
    // The new build reaches the log and wrote the scripts for itself.
    EXPECT_TRUE(test::FileBytes(pf_ + "ZLDRS_update_load.sh").contains(exe_.toUtf8() + " --fetch-update"));
    stop(pids[0]);

    // The administrator goes back to the build before; the version text stays, so the
    // next start does not fetch the same update again.
    QByteArray out;
    ASSERT_EQ(run(exe_, {"--home", pf_, "--rollback-update"}, &out), 0) << out.toStdString();
    EXPECT_EQ(test::FileBytes(exe_), oldBuild_);
    EXPECT_TRUE(QFileInfo(exe_).isExecutable());
    EXPECT_FALSE(QDir(pf_ + "Backup/" + backups[0]).exists());
    EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/zldrserver.ver"), "2.0\n");
    EXPECT_NE(run(exe_, {"--home", pf_, "--rollback-update"}), 0);  // nothing left to restore
}

TEST_F(SelfUpdate, BadSignatureIsRejectedAndTheOldBuildStartsOnce) {
    publish(tmp_.path() + "/other");  // signed, but not with the key this installation trusts
    ASSERT_EQ(firstStart(), 1);
    ASSERT_TRUE(waitFor([&] { return greets(); }, std::chrono::seconds(120))) << test::FileBytes(pf_ + "err.txt").toStdString();
    const QList<pid_t> pids = serverPids();
    ASSERT_EQ(pids.size(), 1);
    EXPECT_EQ(runningExe(pids[0]), exe_);
    EXPECT_EQ(test::FileBytes(exe_), oldBuild_);
    EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/zldrserver.ver"), "1.0\n");
    EXPECT_FALSE(QDir(pf_ + "Backup").exists());
    EXPECT_TRUE(QDir(pf_ + "DownloadUpdate").entryList(QDir::Files).isEmpty());  // nothing unchecked left lying
    const QStringList log = updaterLog();
    EXPECT_EQ(log.filter("update of zldrserver").size(), 1);  // one attempt: the restart skipped the check
    EXPECT_TRUE(log.last().contains("nothing installed: update rejected")) << log.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(pf_ + "updateFTP.txt"));
    // Still serving a while later, with no second attempt.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(serverPids(), pids);
    EXPECT_EQ(updaterLog().filter("update of zldrserver").size(), 1);
}

// The administrator's update script: the fetch puts the executable in place only when its
// signature checks out, and the check line confirms what is in place.
TEST_F(SelfUpdate, UpdateScriptFetchesOnlyASignedExecutable) {
    publish(tmp_.path() + "/other");
    // Installing writes the scripts and never runs the update check.
    ASSERT_EQ(run(exe_, {"--home", pf_, "--install", "--unit-dir", tmp_.path() + "/units", "--user", test::CurrentUserName()}), 0);
    EXPECT_FALSE(ftp_.commands().contains("USER " + ftp_.user()));
    ASSERT_TRUE(QFile::exists(pf_ + "ZLDRS_update_load.sh"));

    QByteArray out;
    EXPECT_EQ(run("/bin/sh", {pf_ + "ZLDRS_update_load.sh"}, &out), 1);
    EXPECT_TRUE(out.contains("does not match")) << out.toStdString();
    EXPECT_EQ(test::FileBytes(exe_), oldBuild_);
    EXPECT_NE(run(exe_, {"--home", pf_, "--verify-update", exe_}, &out), 0);  // the check line rejects
    EXPECT_TRUE(out.contains("update rejected")) << out.toStdString();

    publish(tmp_.path() + "/keys");
    ASSERT_EQ(run("/bin/sh", {pf_ + "ZLDRS_update_load.sh"}, &out), 0) << out.toStdString();
    EXPECT_EQ(test::FileBytes(exe_), newBuild_);
    EXPECT_TRUE(QFileInfo(exe_).isExecutable());
    EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/zldrserver.ver"), "2.0\n");
    EXPECT_EQ(run(exe_, {"--home", pf_, "--verify-update", exe_}, &out), 0) << out.toStdString();
}

// Started by systemd as the installed service: the launcher runs as a unit of its own (it
// must outlive the service's stop), stops the unit so no restart of the old build races
// the update, and starts the unit again once the new build is in place. systemd itself
// cannot run here: systemd-run and systemctl are stand-ins that record their calls.
TEST_F(SelfUpdate, ServiceStartHandsTheUpdateToAUnitOfItsOwn) {
    publish(tmp_.path() + "/keys");
    const QString bin = tmp_.path() + "/bin", calls = tmp_.path() + "/calls";
    ASSERT_TRUE(test::WriteFileBytes(bin + "/systemctl", ("#!/bin/sh\necho \"systemctl $*\" >> '" + calls + "'\n").toUtf8()));
    // Runs the command detached, as the transient unit would, after noting the call.
    ASSERT_TRUE(test::WriteFileBytes(bin + "/systemd-run", ("#!/bin/sh\necho \"systemd-run $*\" >> '" + calls +
                                     "'\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\nsetsid \"$@\" >/dev/null 2>&1 &\n").toUtf8()));
    for (const char* tool : {"/systemctl", "/systemd-run"})
        QFile::setPermissions(bin + tool, QFile::permissions(bin + tool) | QFileDevice::ExeOwner);
    const QString units = tmp_.path() + "/units";
    ASSERT_EQ(run(exe_, {"--home", pf_, "--install", "--unit-dir", units, "--user", test::CurrentUserName()}), 0);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("INVOCATION_ID", "0123456789abcdef");
    env.insert("ZLDR_SYSTEMD_UNIT_DIR", units);
    env.insert("PATH", bin + ":" + env.value("PATH"));
    p.setProcessEnvironment(env);
    p.start(exe_, {"--home", pf_});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);

    const QString unit = "ServiceZLDRServer_TSD_DEPOT_" + QString::number(port_) + ".service";
    ASSERT_TRUE(waitFor([&] { return test::FileBytes(calls).contains("systemctl start"); }, std::chrono::seconds(120)));
    const QStringList lines = QString::fromUtf8(test::FileBytes(calls)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "systemd-run --unit=" + unit.chopped(8) + "-update --collect --quiet /bin/sh " + pf_ + "updateFTP.sh");
    EXPECT_EQ(lines[1], "systemctl stop " + unit);
    EXPECT_EQ(lines[2], "systemctl start " + unit);
    EXPECT_EQ(test::FileBytes(exe_), newBuild_);  // in place before the unit starts again
    EXPECT_TRUE(QFile::exists(pf_ + "updateFTP.txt"));  // so the new build's first start skips the check
}
