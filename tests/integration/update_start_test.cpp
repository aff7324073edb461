// The update check as a start of the real server sees it: when it is skipped, when it
// finds nothing, a server that never answers, and what the program folder holds after.

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "update/ftp_settings.h"

#include "support/ftp_server.h"
#include "support/server_fixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>

#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zldr;
using zldr::test::FtpServer;
using zldr::test::ServerProcess;
using zldr::test::SilentServer;

namespace {

void configureFtp(const QString& home, int port, const QString& user, const QString& password) {
    InitPaths(home, "zldrserver");
    SetMachineKeyFile(home + "/INI/machine.key");
    for (const Status& saved : {update::SaveFtpServer("127.0.0.1"), update::SaveFtpPort(QString::number(port)),
                                update::SaveFtpLogin(user), update::SaveFtpPassword(password), update::SaveFtpDir("upd")})
        EXPECT_TRUE(saved) << saved.message().toStdString();
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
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

// An older installation's FTP password in hex text form, in a file everyone may read: the
// start stores it protected and makes the file its owner's, and the update check still
// logs in with it.
TEST(UpdateAtStart, LegacyHexFtpPasswordIsStoredProtectedAtStart) {
    FtpServer ftp;
    ftp.put("upd/project.file", "zldrserver\n");
    ftp.put("upd/ProjectVersion/zldrserver.ver", "1.0\n");
    ASSERT_TRUE(ftp.start());
    ServerProcess server;
    const QString ini = server.home() + "/INI/updateFTP.ini";
    ASSERT_TRUE(test::WriteFileBytes(ini, QString("[updateFTP]\r\nFtpServer=127.0.0.1\r\nPort=%1\r\nLogin=%2\r\n"
                                                  "Passwd=%3\r\nDir=%4\r\n")
                                              .arg(ftp.port())
                                              .arg(update::EncodeHexText(ftp.user()), update::EncodeHexText(ftp.password()),
                                                   update::EncodeHexText("upd"))
                                              .toUtf8()));
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
    ASSERT_TRUE(test::WriteFileBytes(server.home() + "/ProjectVersion/zldrserver.ver", "1.0\n"));
    ASSERT_TRUE(server.start());

    EXPECT_TRUE(IsProtected(ReadSetting(ini, "updateFTP", "Passwd")));
    EXPECT_FALSE(test::FileBytes(ini).contains(update::EncodeHexText(ftp.password()).toUtf8()));
    EXPECT_EQ(modeOf(ini), 0600);
    EXPECT_TRUE(connectedTo(ftp));
    EXPECT_FALSE(ftp.commands().filter("XFER upd/project.file").isEmpty()) << ftp.commands().join('\n').toStdString();
    EXPECT_TRUE(test::FileBytes(server.home() + "/server.out").contains("the FTP password is now stored protected"));
    InitPaths(server.home(), "zldrserver");
    SetMachineKeyFile(server.home() + "/INI/machine.key");
    EXPECT_EQ(update::ReadFtpSettings().password, ftp.password());
}

// A machine key other users can read is not used: the stored passwords stay closed, the
// log and the start's output say which file and what to do, and the key is left as found.
TEST(UpdateAtStart, MachineKeyOthersCanReadIsRefusedWithALogLine) {
    QTemporaryDir keys;
    SetMachineKeyFile(keys.path() + "/machine.key");
    const QString databasePassword = ProtectSecret("db secret");
    ServerProcess::Options options;
    options.extraSettings = {"PASSWORD=" + databasePassword};
    ServerProcess server(options);
    const QString key = server.home() + "/INI/machine.key";
    ASSERT_TRUE(test::WriteFileBytes(key, test::FileBytes(keys.path() + "/machine.key")));
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
    FtpServer ftp;
    ASSERT_TRUE(ftp.start());
    configureFtp(server.home(), ftp.port(), ftp.user(), ftp.password());
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);  // opened to everyone afterwards
    ASSERT_TRUE(server.start());

    EXPECT_TRUE(server.logText().contains("Ключ защиты паролей " + key + " доступен другим пользователям (права 0644)"))
        << server.logText().toStdString();
    EXPECT_TRUE(server.logText().contains("Пароль в настройках не может быть расшифрован"));
    const QByteArray out = test::FileBytes(server.home() + "/server.out");
    EXPECT_TRUE(out.contains("machine key " + key.toUtf8() + " can be used by other users (mode 0644): refused"))
        << out.toStdString();
    EXPECT_FALSE(connectedTo(ftp));  // no password: no update check
    EXPECT_EQ(modeOf(key), 0644);
}
