// The whole self-update on loopback: a real FTP server, a copy of the real binary in a
// program folder of its own, the launcher, the updater and the restart.

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "update/ftp_settings.h"
#include "update/update_check.h"

#include "support/ftp_server.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QDirIterator>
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
        oldBuild_ = test::FileBytes(ZLDR_SERVER_BINARY);
        newBuild_ = oldBuild_ + "\nnew build 2.0\n";  // still runs: the loader ignores the tail

        QByteArray out;
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--update-keygen", tmp_.path() + "/keys"}, &out), 0)
            << out.toStdString();
        publicKey_ = QString::fromLatin1(out.trimmed()).section('=', 1);
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--update-keygen", tmp_.path() + "/other"}), 0);
        ASSERT_TRUE(ftp_.start());
        ASSERT_NO_FATAL_FAILURE(makeProgramFolder(tmp_.path() + "/srv/"));
    }

    // A program folder with the old build installed as version 1.0, its update source the
    // FTP folder dir.
    void makeProgramFolder(const QString& folder, const QString& dir = "upd") {
        pf_ = folder;
        exe_ = pf_ + "zldrserver";
        ASSERT_TRUE(test::WriteFileBytes(exe_, oldBuild_));
        QFile::setPermissions(exe_, QFile::permissions(ZLDR_SERVER_BINARY));
        port_ = test::FreePort();
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "INI/zldrserver.ini",
                  QString("[fmMain]\nPORT=%1\nchAutoOpenPort=1\nDRIVER=SQLITE\nDATABASE=TSD_DEPOT\n").arg(port_).toUtf8()));
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "ProjectVersion/zldrserver.ver", "1.0\n"));
        InitPaths(pf_, "zldrserver");
        SetMachineKeyFile(pf_ + "INI/machine.key");
        for (const Status& saved : {update::SaveFtpServer("127.0.0.1"), update::SaveFtpPort(QString::number(ftp_.port())),
                                    update::SaveFtpLogin(ftp_.user()), update::SaveFtpPassword(ftp_.password()),
                                    update::SaveFtpDir(dir), update::SaveUpdatePublicKey(publicKey_)})
            ASSERT_TRUE(saved) << saved.message().toStdString();
    }

    // Signs a release of the files (name, bytes) as the version with the given key folder,
    // the way a publisher does, and puts it on the FTP server below dir.
    void publishRelease(const QString& dir, const QString& version, const QList<QPair<QString, QByteArray>>& files,
                        const QString& keyDir) {
        const QString folder = tmp_.path() + "/publish/" + dir + "_" + version + "_" + QFileInfo(keyDir).fileName();
        QByteArray list;
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(test::WriteFileBytes(folder + "/" + name, bytes));
            list += name.toUtf8() + "\n";
        }
        ASSERT_TRUE(test::WriteFileBytes(folder + "/project.file", list));
        QByteArray out;
        ASSERT_EQ(run(ZLDR_SERVER_BINARY, {"--home", tmp_.path(), "--sign-manifest", folder, "--version", version,
                                           "--secret-key", keyDir + "/update.key"}, &out), 0)
            << out.toStdString();
        QStringList uploads{"project.file", "project.manifest", "project.manifest.sig"};
        for (const auto& file : files) uploads << file.first << "ProjectVersion/" + file.first + ".ver";
        for (const QString& name : uploads) ftp_.put(dir + "/" + name, test::FileBytes(folder + "/" + name));
    }

    // Publishes the new build as version "2.0", signed with the given key folder.
    void publish(const QString& keyDir) { publishRelease("upd", "2.0", {{"zldrserver", newBuild_}}, keyDir); }

    void TearDown() override {
        for (pid_t pid : serverPids()) stop(pid);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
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

    // What an install must never leave behind: its journal, new files beside their targets,
    // half-written files.
    QStringList leftovers() const {
        QStringList found;
        QDirIterator it(pf_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            if (name == "update.journal" || (name.startsWith('.') && (name.endsWith(".new") || name.endsWith(".tmp"))))
                found << it.filePath().mid(pf_.size());
        }
        return found;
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
    ASSERT_NO_FATAL_FAILURE(publish(tmp_.path() + "/keys"));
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
    EXPECT_EQ(leftovers(), QStringList());
    // The signed manifest came with it: the installed executable checks out against it.
    QByteArray verified;
    EXPECT_EQ(run(exe_, {"--home", pf_, "--verify-update", exe_}, &verified), 0) << verified.toStdString();
    EXPECT_TRUE(verified.contains("version 2.0")) << verified.toStdString();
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
    EXPECT_FALSE(QFile::exists(pf_ + "project.manifest"));  // the update added it: gone with it
    EXPECT_EQ(leftovers(), QStringList());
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
    ASSERT_NO_FATAL_FAILURE(publish(tmp_.path() + "/other"));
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

    ASSERT_NO_FATAL_FAILURE(publish(tmp_.path() + "/keys"));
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
    ASSERT_NO_FATAL_FAILURE(publish(tmp_.path() + "/keys"));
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

namespace {

QString dataName(int i) { return QString("d%1.dat").arg(i, 3, 10, QChar('0')); }

// Sizes of the files in a folder and below, now.
qint64 folderBytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

}  // namespace

// Two hundred files and the executable, the updater killed at a chosen step: the next
// start completes the install or undoes it, never leaves it mixed, and leaves nothing of
// it behind.
TEST_F(SelfUpdate, InstallKilledHalfWayIsCompletedOrUndoneAtTheNextStart) {
    constexpr int kFiles = 200;
    QList<QPair<QString, QByteArray>> release{{"zldrserver", newBuild_}};
    QByteArray list = "zldrserver\n";
    for (int i = 0; i < kFiles; ++i) {
        release << qMakePair(dataName(i), "new " + dataName(i).toUtf8() + QByteArray(100, 'n'));
        list += dataName(i).toUtf8() + "\n";
    }
    ASSERT_NO_FATAL_FAILURE(publishRelease("many", "2.0", release, tmp_.path() + "/keys"));
    // Renames: every file and its version text, then the manifest and its signature.
    const int renames = 2 * (kFiles + 1) + 2;

    struct Case { const char* what; QByteArray pause; bool loseACopy, completed; };
    const Case cases[] = {
        {"killed while the new files are written", "copy:150", false, false},
        {"killed after the first rename", "rename:1", false, true},
        {"killed half-way through the renames", "rename:201", false, true},
        {"killed with three renames to go", "rename:" + QByteArray::number(renames - 3), false, true},
        {"half-way, and a new file lost before the next start", "rename:201", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeProgramFolder(tmp_.path() + "/kill" + QString::number(n++) + "/", "many"));
        for (int i = 0; i < kFiles; ++i) {
            ASSERT_TRUE(test::WriteFileBytes(pf_ + dataName(i), "old " + dataName(i).toUtf8()));
            ASSERT_TRUE(test::WriteFileBytes(pf_ + "ProjectVersion/" + dataName(i) + ".ver", "1.0\n"));
        }
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "updateFTP.load", list));
        auto newFiles = [&] {
            int count = test::FileBytes(exe_) == newBuild_ ? 1 : 0;
            for (int i = 0; i < kFiles; ++i) count += test::FileBytes(pf_ + dataName(i)).startsWith("new ") ? 1 : 0;
            return count;
        };
        auto newVersionTexts = [&] {
            int count = 0;
            for (const auto& file : release)
                count += test::FileBytes(pf_ + "ProjectVersion/" + file.first + ".ver") == "2.0\n" ? 1 : 0;
            return count;
        };

        QProcess updater;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZLDR_TEST_UPDATE_PAUSE", QString::fromLatin1(c.pause));
        updater.setProcessEnvironment(env);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(exe_, {"--home", pf_, "--apply-update"});
        ASSERT_TRUE(updater.waitForStarted());
        bool ended = false;
        ASSERT_TRUE(waitFor([&] { return !updaterLog().filter("paused for a test").isEmpty() ||
                                         (ended = updater.waitForFinished(1)); },
                            std::chrono::seconds(120)));
        ASSERT_FALSE(ended) << updater.readAll().toStdString();
        ::kill(pid_t(updater.processId()), SIGKILL);
        ASSERT_TRUE(updater.waitForFinished(30000));

        // What the kill left: a journal, and in the rename phase a folder half old, half new.
        ASSERT_TRUE(QFile::exists(pf_ + "update.journal"));
        if (c.pause.startsWith("rename")) {
            EXPECT_GT(newFiles() + newVersionTexts(), 0);
            EXPECT_LT(newFiles() + newVersionTexts(), 2 * (kFiles + 1));
        }
        if (c.loseACopy) {
            QDirIterator it(pf_, {".*.new"}, QDir::Files | QDir::Hidden);
            ASSERT_TRUE(it.hasNext());
            ASSERT_TRUE(QFile::remove(it.next()));
        }

        // The next start: the marker keeps its update check away, so what it finds is what
        // the recovery left.
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "updateFTP.txt", "failed\n"));
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(exe_, {"--home", pf_, "--headless"});
        ASSERT_TRUE(waitFor([&] { return greets(); }, std::chrono::seconds(120))) << server.readAll().toStdString();
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(60000));

        EXPECT_EQ(newFiles(), c.completed ? kFiles + 1 : 0);
        EXPECT_EQ(newVersionTexts(), c.completed ? kFiles + 1 : 0);
        EXPECT_EQ(QFile::exists(pf_ + "project.manifest"), c.completed);
        EXPECT_TRUE(QFileInfo(exe_).isExecutable());
        EXPECT_EQ(leftovers(), QStringList());
        const QStringList backups = QDir(pf_ + "Backup").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(backups.size(), c.completed ? 1 : 0);
        if (c.completed) {
            EXPECT_EQ(test::FileBytes(pf_ + "Backup/" + backups.value(0) + "/" + dataName(7)), "old d007.dat");
        }
        const QStringList log = updaterLog();
        EXPECT_FALSE(log.filter(c.completed ? "install cut short was completed" : "was undone").isEmpty())
            << log.join('\n').toStdString();
    }
}

// Installed at 2.0: a release that is not newer never goes in, whatever version text the
// server shows beside it, and neither does a file the signed manifest does not name.
TEST_F(SelfUpdate, OlderReleaseOrFileIsRefusedEvenWhenValidlySigned) {
    const QString keys = tmp_.path() + "/keys";
    const QByteArray build15 = oldBuild_ + "\nbuild 1.5\n", build3 = oldBuild_ + "\nbuild 3.0\n";
    ASSERT_NO_FATAL_FAILURE((publishRelease("older", "1.5", {{"zldrserver", build15}}, keys)));
    ftp_.put("older/ProjectVersion/zldrserver.ver", "3.0\n");  // the unsigned text claims a newer one
    ASSERT_NO_FATAL_FAILURE((publishRelease("same", "2.0", {{"zldrserver", build3}}, keys)));
    ftp_.put("same/ProjectVersion/zldrserver.ver", "3.0\n");
    ASSERT_NO_FATAL_FAILURE((publishRelease("swapped", "3.0", {{"zldrserver", build3}}, keys)));
    ftp_.put("swapped/zldrserver", build15);  // the signed older build under the newer manifest
    ASSERT_NO_FATAL_FAILURE((publishRelease("newer", "3.0", {{"zldrserver", build3}}, keys)));

    struct Case { const char* what; QString dir; bool installed; const char* reason; };
    const Case cases[] = {
        {"older release, a newer text beside it", "older", false, "version 1.5 is not newer than the installed 2.0"},
        {"the installed version again", "same", false, "version 2.0 is not newer than the installed 2.0"},
        {"an older file under a newer manifest", "swapped", false, "not the bytes the signed manifest names"},
        {"a newer release", "newer", true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeProgramFolder(tmp_.path() + "/down" + QString::number(n++) + "/", c.dir));
        ASSERT_TRUE(test::WriteFileBytes(exe_, newBuild_));  // what 2.0 installed
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "ProjectVersion/zldrserver.ver", "2.0\n"));
        // The start check sees a version text that differs and calls the updater.
        const update::Installation in{"ServiceZLDRServer_TSD_DEPOT_6001", exe_, "1.0", {}, false};
        EXPECT_EQ(update::RunStartupUpdateCheck(in).valueOr({}), QStringList({"zldrserver"}));

        QByteArray out;
        EXPECT_EQ(run(exe_, {"--home", pf_, "--apply-update"}, &out), c.installed ? 0 : 1) << out.toStdString();
        EXPECT_EQ(test::FileBytes(exe_), c.installed ? build3 : newBuild_);
        EXPECT_EQ(test::FileBytes(pf_ + "ProjectVersion/zldrserver.ver"), c.installed ? "3.0\n" : "2.0\n");
        if (!c.installed) {
            EXPECT_TRUE(updaterLog().last().contains(c.reason)) << updaterLog().join('\n').toStdString();
            EXPECT_FALSE(QDir(pf_ + "Backup").exists());
        }
        EXPECT_EQ(leftovers(), QStringList());
    }
    // The way back stays the administrator's: the rollback of the newer one.
    QByteArray out;
    EXPECT_EQ(run(exe_, {"--home", pf_, "--rollback-update"}, &out), 0) << out.toStdString();
    EXPECT_EQ(test::FileBytes(exe_), newBuild_);
}

// Downloads are capped: the announced size of a file by UpdateMaxMB, the file itself by
// its signed size, the manifest by a few megabytes. The FTP server on loopback never gets
// to send more, and nothing stays staged.
TEST_F(SelfUpdate, OversizeDownloadsAreRefusedBeforeTheyFillTheDisk) {
    const QString keys = tmp_.path() + "/keys";
    for (const char* dir : {"capped", "bigfile", "bigmanifest"}) {
        ASSERT_NO_FATAL_FAILURE((publishRelease(dir, "2.0", {{"zldrserver", newBuild_}}, keys)));
    }
    // Three gigabytes each that take no disk on the server: sparse files read as zeros.
    for (const char* sparse : {"bigfile/zldrserver", "bigmanifest/project.manifest"}) {
        QFile f(ftp_.root() + "/" + sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(qint64(3) << 30));
    }
    struct Case { const char* what; QString dir; QString maxMB; const char* reason; };
    const Case cases[] = {
        {"signed size above UpdateMaxMB", "capped", "16", "more than UpdateMaxMB (16 MB)"},
        {"served file larger than its signed size", "bigfile", "", "larger than"},
        {"huge manifest", "bigmanifest", "", "larger than"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeProgramFolder(tmp_.path() + "/big" + QString::number(n++) + "/", c.dir));
        if (!c.maxMB.isEmpty()) {
            ASSERT_TRUE(WriteSetting(FtpSettingsFile(), "updateFTP", "UpdateMaxMB", c.maxMB));
        }
        ASSERT_TRUE(test::WriteFileBytes(pf_ + "updateFTP.load", "zldrserver\n"));
        QProcess updater;
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(exe_, {"--home", pf_, "--apply-update"});
        qint64 peak = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!updater.waitForFinished(5)) {
            peak = std::max(peak, folderBytes(pf_ + "DownloadUpdate"));
            ASSERT_LT(peak, qint64(64) << 20);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
        EXPECT_EQ(updater.exitCode(), 1) << updater.readAll().toStdString();
        EXPECT_TRUE(updaterLog().last().contains(c.reason)) << updaterLog().join('\n').toStdString();
        EXPECT_EQ(test::FileBytes(exe_), oldBuild_);
        EXPECT_EQ(folderBytes(pf_ + "DownloadUpdate"), 0);
    }
    for (const QString& line : ftp_.commands().filter("XFER "))
        EXPECT_LE(line.section(' ', 2, 2).toLongLong(), newBuild_.size()) << line.toStdString();
}
