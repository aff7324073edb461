#include "update/update_check.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "update/ftp_settings.h"

#include "support/ftp_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::update;
using zldr::test::FtpServer;
using zldr::test::SilentServer;

namespace {

// A program folder of its own with FTP settings pointing at the given port.
class Home {
public:
    Home(int port, const QString& user, const QString& password, const QString& dir = "upd", bool passive = true) {
        InitPaths(dir_.path(), "zldrserver");
        SetMachineKeyFile(dir_.path() + "/INI/machine.key");
        for (const zldr::Status& saved : {SaveFtpServer("127.0.0.1"), SaveFtpPort(QString::number(port)),
                                          SaveFtpLogin(user), SaveFtpPassword(password), SaveFtpDir(dir),
                                          SaveFtpPasv(passive)})
            EXPECT_TRUE(saved) << saved.message().toStdString();
    }
    QString path(const QString& rel) const { return dir_.path() + "/" + rel; }
    Installation installation() const { return {"ServiceZLDRServer_TSD_DEPOT_6001", path("zldrserver"), "1.0", {"--headless"}, false}; }

private:
    // Deleted together with the Home object, so the object must live until the last check on its
    // files.
    QTemporaryDir dir_;
};

}  // namespace

TEST(VersionText, LineBreaksDoNotMatterBlanksDo) {
    struct Case { QByteArray a, b; bool same; };
    // CR, LF and CRLF count as the same break, and one break at the end is ignored. "1.0\n\n"
    // still differs from "1.0" because an empty second line remains after that.
    const Case cases[] = {
        {"1.0", "1.0", true},          {"1.0\r\n", "1.0", true},     {"1.0\n2\n", "1.0\r\n2", true},
        {"1.0\r2", "1.0\n2\n", true},  {"", "", true},               {"1.0 ", "1.0", false},
        {"1.0\n\n", "1.0", false},     {"1.0", "1.1", false},        {"", "1.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameVersionText(c.a, c.b), c.same) << c.a.toStdString() << "|" << c.b.toStdString();
    EXPECT_EQ(TextLines("a\r\nb\n\nc"), QStringList({"a", "b", "", "c"}));
}

// An update never goes back: a fetched dotted version not newer than the installed one
// calls for nothing; texts that do not order call for an update whenever they differ.
TEST(VersionText, OnlyANewerOrDifferentUnorderedTextCallsForAnUpdate) {
    struct Case { QByteArray fetched, installed; bool update; };
    const Case cases[] = {
        {"2.0\n", "1.0\n", true},   {"1.0\n", "2.0\n", false},  {"2.0", "2.0.0", false},
        {"1.10", "1.9", true},      {"2.0\n", "", true},         {"", "2.0", true},
        {"2.0\nbuild 7", "2.0\nbuild 8", true},                  {"beta", "2.0", true},
        {"1.0", "beta", true},      {"2.0", "2.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionCallsForUpdate(c.fetched, c.installed), c.update)
            << c.fetched.toStdString() << " | " << c.installed.toStdString();
}

// One FTP server, one program folder per case: which installed version texts lead to an update.
TEST(StartupUpdateCheck, ComparesEveryListedFile) {
    FtpServer server;
    server.put("upd/project.file", "zldrserver\r\n\r\nlib.so\r\n../escape\r\nnot-there\r\nsame.dat\r\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\r\nbuild 7\r\n");
    server.put("upd/ProjectVersion/lib.so.ver", "");
    server.put("upd/ProjectVersion/../escape.ver", "x");
    server.put("upd/ProjectVersion/same.dat.ver", "s 1");
    ASSERT_TRUE(server.start());

    struct Case {
        const char* what;
        QByteArray localExe;  // empty: no local version file
        QByteArray localSame;
        QStringList pending;
    };
    const Case cases[] = {
        {"equal apart from line breaks", "2.0\nbuild 7", "s 1\n", {}},
        {"executable differs", "1.0\nbuild 6\n", "s 1", {"zldrserver"}},
        {"a blank at a line end differs", "2.0 \nbuild 7\n", "s 1 ", {"zldrserver", "same.dat"}},
        {"no local version files", "", "", {"zldrserver", "same.dat"}},  // lib.so: both empty
    };
    for (const Case& c : cases) {
        Home home(server.port(), server.user(), server.password());
        if (!c.localExe.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(home.path("ProjectVersion/zldrserver.ver"), c.localExe));
        }
        if (!c.localSame.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(home.path("ProjectVersion/same.dat.ver"), c.localSame));
        }
        const zldr::Result<QStringList> pending = RunStartupUpdateCheck(home.installation());
        ASSERT_TRUE(pending) << c.what << ": " << pending.message().toStdString();
        EXPECT_EQ(*pending, c.pending) << c.what;
        EXPECT_TRUE(QDir(home.path("DownloadUpdate")).exists()) << c.what;
        EXPECT_EQ(test::FileBytes(home.path("project.file")), test::FileBytes(server.root() + "/upd/project.file")) << c.what;
        EXPECT_EQ(test::FileBytes(home.path("ProjectVersion/Temp/zldrserver.ver")), "2.0\r\nbuild 7\r\n") << c.what;
        EXPECT_FALSE(QFile::exists(home.path("ProjectVersion/Temp/../escape.ver"))) << c.what;
        EXPECT_EQ(ReadPendingList(), c.pending) << c.what;
        EXPECT_EQ(QFile::exists(home.path("updateFTP.sh")), !c.pending.isEmpty()) << c.what;
    }
    for (const QString& command : server.commands())
        EXPECT_FALSE(command.contains("escape")) << command.toStdString();
}

TEST(StartupUpdateCheck, EveryFailureMeansNoUpdate) {
    FtpServer server;
    server.put("upd/project.file", "zldrserver\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\n");
    server.put("empty/project.file", "");
    server.put("nolist/ProjectVersion/zldrserver.ver", "2.0\n");
    server.put("noversions/project.file", "zldrserver\n");
    ASSERT_TRUE(server.start());
    SilentServer silent;

    struct Case { const char* what; int port; QString password, dir; };
    const Case cases[] = {
        {"wrong password", server.port(), "wrong", "upd"},
        {"missing folder", server.port(), server.password(), "missing"},
        {"empty project.file", server.port(), server.password(), "empty"},
        {"no project.file", server.port(), server.password(), "nolist"},
        {"no ProjectVersion folder", server.port(), server.password(), "noversions"},
        {"silent server", silent.port(), server.password(), "upd"},
    };
    for (const Case& c : cases) {
        Home home(c.port, server.user(), c.password, c.dir);
        const auto started = std::chrono::steady_clock::now();
        const zldr::Result<QStringList> pending = RunStartupUpdateCheck(home.installation(), std::chrono::seconds(3));
        EXPECT_TRUE(!pending || pending->isEmpty()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
        EXPECT_FALSE(QFile::exists(home.path("updateFTP.load"))) << c.what;
        EXPECT_FALSE(QFile::exists(home.path("updateFTP.sh"))) << c.what;
    }

    // Incomplete settings: not even a connection.
    Home incomplete(server.port(), server.user(), server.password(), "");
    const int before = server.commands().size();
    const zldr::Result<QStringList> none = RunStartupUpdateCheck(incomplete.installation());
    EXPECT_TRUE(none && none->isEmpty());
    EXPECT_EQ(server.commands().size(), before);
}

// A list or a version text far beyond what such a file holds is cut off, not fetched whole.
TEST(StartupUpdateCheck, HugeListOrVersionTextIsNotFetched) {
    FtpServer server;
    server.put("biglist/ProjectVersion/zldrserver.ver", "2.0\n");
    server.put("bigver/project.file", "zldrserver\nlib.so\n");
    server.put("bigver/ProjectVersion/lib.so.ver", "2.0\n");
    for (const char* sparse : {"/biglist/project.file", "/bigver/ProjectVersion/zldrserver.ver"}) {
        QFile f(server.root() + sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30));  // takes no disk
    }
    ASSERT_TRUE(server.start());

    Home list(server.port(), server.user(), server.password(), "biglist");
    EXPECT_FALSE(RunStartupUpdateCheck(list.installation()));
    EXPECT_FALSE(QFile::exists(list.path("updateFTP.sh")));
    // The huge version text is left out like any file whose text cannot be fetched.
    Home ver(server.port(), server.user(), server.password(), "bigver");
    EXPECT_EQ(RunStartupUpdateCheck(ver.installation()).valueOr({}), QStringList({"lib.so"}));
    EXPECT_FALSE(QFile::exists(ver.path("ProjectVersion/Temp/zldrserver.ver")));
    for (const QString& line : server.commands().filter("XFER ")) EXPECT_LT(line.section(' ', 2, 2).toLongLong(), qint64(64) << 20) << line.toStdString();
}

TEST(StartupUpdateCheck, ActiveModeUsesPort) {
    FtpServer server;
    server.put("upd/project.file", "zldrserver\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\n");
    ASSERT_TRUE(server.start());
    Home home(server.port(), server.user(), server.password(), "upd", false);
    EXPECT_EQ(RunStartupUpdateCheck(home.installation()).valueOr({}), QStringList({"zldrserver"}));
    const QStringList commands = server.commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.startsWith("PORT "); }));
    EXPECT_FALSE(std::any_of(commands.begin(), commands.end(), [](const QString& c) {
        return c.startsWith("PASV") || c.startsWith("EPSV") || c.startsWith("EPRT");
    }));
}

TEST(UpdateLauncher, DesktopStartsTheProgramAgainServiceGoesThroughItsUnit) {
    QTemporaryDir dir;
    InitPaths(dir.path() + "/home", "zldrserver");
    Installation in{"ServiceZLDRServer_TSD_DEPOT_6001", "/opt/z/zldrserver", "1.0", {"--home", dir.path() + "/home", "--headless"}, false};
    // This --home comes from InitPaths and ends with a slash. The exec line below repeats the
    // start arguments as they were given, so there the slash is missing.
    const QString prog = "/opt/z/zldrserver --home " + dir.path() + "/home/";
    // The update is applied before exec starts the program again, so the new files are in place
    // when it runs.
    EXPECT_EQ(LauncherLines(in),
              QStringList({"#!/bin/sh", "echo ' = = = = = = = = = = = = = = = ='", "echo ' LOAD UPDATE ZelDar, PLEASE WAIT'",
                           prog + " --apply-update", "echo ' = = = = = = = = = = = = = = = ='",
                           "exec /opt/z/zldrserver --home " + dir.path() + "/home --headless", "exit"}));
    in.systemdService = true;
    const QStringList service = LauncherLines(in);
    // The stop line is inserted at index 1, before any file is replaced, and moves the rest down:
    // applying goes from 3 to 4 and starting from 5 to 6. The start goes through systemctl instead
    // of exec, so the program runs under its unit again.
    EXPECT_EQ(service[1], "systemctl stop ServiceZLDRServer_TSD_DEPOT_6001.service");
    EXPECT_EQ(service[4], prog + " --apply-update");
    EXPECT_EQ(service[6], "systemctl start ServiceZLDRServer_TSD_DEPOT_6001.service");
}
