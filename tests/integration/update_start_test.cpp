// The update check as a start of the real server sees it: when it is skipped, when it
// finds nothing, a server that never answers, and what the program folder holds after.

#include "host/paths.h"
#include "host/protect.h"
#include "update/ftp_settings.h"

#include "support/ftp_server.h"
#include "support/server_fixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>

#include "support/files.h"

#include <gtest/gtest.h>

using namespace zldr;
using zldr::test::FtpServer;
using zldr::test::ServerProcess;
using zldr::test::SilentServer;

namespace {

void configureFtp(const QString& home, int port, const QString& user, const QString& password) {
    InitPaths(home, "zldrserver");
    SetMachineKeyFile(home + "/INI/machine.key");
    update::SaveFtpServer("127.0.0.1");
    update::SaveFtpPort(QString::number(port));
    update::SaveFtpLogin(user);
    update::SaveFtpPassword(password);
    update::SaveFtpDir("upd");
}

bool connectedTo(const FtpServer& ftp) { return ftp.commands().contains("USER " + ftp.user()); }

}  // namespace

TEST(UpdateAtStart, EqualVersionsStartNormallyAndNoFileHoldsThePassword) {
    FtpServer ftp;
    ftp.put("upd/project.file", "zldrserver\n");
    ftp.put("upd/ProjectVersion/zldrserver.ver", "1.0.0.0\n");
    ASSERT_TRUE(ftp.start());
    ServerProcess server;
    configureFtp(server.home(), ftp.port(), ftp.user(), ftp.password());
    QDir().mkpath(server.home() + "/ProjectVersion");
    ASSERT_TRUE(test::WriteFileBytes(server.home() + "/ProjectVersion/zldrserver.ver", "1.0.0.0"));
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(connectedTo(ftp));
    EXPECT_FALSE(QFile::exists(server.home() + "/updateFTP.load"));
    EXPECT_TRUE(QFile::exists(server.home() + "/ZLDRS_update.sh"));

    QDirIterator it(server.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.filePath().toStdString();
        EXPECT_FALSE(f.readAll().contains(ftp.password().toUtf8())) << it.filePath().toStdString();
        ++files;
    }
    EXPECT_GT(files, 10);
}

// The marker suppresses exactly one check, and is gone afterwards.
TEST(UpdateAtStart, MarkerSkipsTheCheckOnce) {
    FtpServer ftp;
    ftp.put("upd/project.file", "zldrserver\n");
    ftp.put("upd/ProjectVersion/zldrserver.ver", "9.9\n");  // would be an update
    ASSERT_TRUE(ftp.start());
    ServerProcess server;
    configureFtp(server.home(), ftp.port(), ftp.user(), ftp.password());
    ASSERT_TRUE(test::WriteFileBytes(server.home() + "/updateFTP.txt", "updated\n"));
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(connectedTo(ftp));
    EXPECT_FALSE(QFile::exists(server.home() + "/updateFTP.txt"));
}

TEST(UpdateAtStart, ServerThatNeverAnswersDoesNotKeepTheProgramFromStarting) {
    SilentServer silent;
    ServerProcess server;
    configureFtp(server.home(), silent.port(), "u", "p");
    ASSERT_TRUE(server.start());  // the fixture waits 60 s at most; the check gives up after 30
    EXPECT_TRUE(server.waitListening());
}

// A script that cannot be written ends the start with that error, before any log exists.
TEST(UpdateAtStart, ScriptThatCannotBeWrittenEndsTheStart) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/ZLDRS_install.sh/in-the-way");
    QProcess p;
    p.start(ZLDR_SERVER_BINARY, {"--home", dir.path(), "--headless"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("ZLDRS_install.sh"));
    EXPECT_FALSE(QDir(dir.path() + "/LOG").exists());
    EXPECT_TRUE(QFile::exists(dir.path() + "/ZLDRS_start.sh"));  // written before it
}
