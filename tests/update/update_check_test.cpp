/*
 * Runs the startup update check against a local FTP server and looks at what it leaves in the
 * program folder. The check reads project.file, fetches the version text of the files listed there
 * and compares it with the local one; a difference puts the file on the pending list, creates the
 * launcher script and makes the result true. Paths and FTP settings are shared by the whole
 * process, so a Home must be built before each check. Two smaller tests cover the text comparison
 * and the launcher's lines without a server.
 */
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
    // The folder and key file are set first, because the Save calls after them store the settings
    // that the check will read. The newest Home is the one in force, since InitPaths replaces the
    // previous folder.
    Home(int port, const QString& user, const QString& password, const QString& dir = "upd", bool passive = true) {
        InitPaths(dir_.path(), "zldrserver");
        SetMachineKeyFile(dir_.path() + "/INI/machine.key");
        SaveFtpServer("127.0.0.1");
        SaveFtpPort(QString::number(port));
        SaveFtpLogin(user);
        SaveFtpPassword(password);
        SaveFtpDir(dir);
        SaveFtpPasv(passive);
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

// One FTP server, one program folder per case: which installed version texts lead to an update.
TEST(StartupUpdateCheck, ComparesEveryListedFile) {
    FtpServer server;
    // Each entry tries one path: a normal file, a blank line, an empty version text, a name
    // leading out of the folder, a file without version text on the server, and a second normal
    // file. "not-there" is never pending and does not stop the entry after it from being compared.
    server.put("upd/project.file", "zldrserver\r\n\r\nlib.so\r\n../escape\r\nnot-there\r\nsame.dat\r\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\r\nbuild 7\r\n");
    server.put("upd/ProjectVersion/lib.so.ver", "");
    // Really present on the server, so if it does not arrive, that is not because the server lacks
    // it.
    server.put("upd/ProjectVersion/../escape.ver", "x");
    server.put("upd/ProjectVersion/same.dat.ver", "s 1");
    ASSERT_TRUE(server.start());

    struct Case {
        const char* what;
        QByteArray localExe;  // empty: no local version file
        QByteArray localSame;
        QStringList pending;
    };
    // Pending names are expected in the order of project.file. In the third case a blank after
    // "2.0" and one after "s 1" are enough to list both files.
    const Case cases[] = {
        {"equal apart from line breaks", "2.0\nbuild 7", "s 1\n", {}},
        {"executable differs", "1.0\nbuild 6\n", "s 1", {"zldrserver"}},
        {"a blank at a line end differs", "2.0 \nbuild 7\n", "s 1 ", {"zldrserver", "same.dat"}},
        {"no local version files", "", "", {"zldrserver", "same.dat"}},  // lib.so: both empty
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that a pending list or launcher from the case before
        // cannot affect the result.
        Home home(server.port(), server.user(), server.password());
        if (!c.localExe.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(home.path("ProjectVersion/zldrserver.ver"), c.localExe));
        }
        if (!c.localSame.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(home.path("ProjectVersion/same.dat.ver"), c.localSame));
        }
        EXPECT_EQ(RunStartupUpdateCheck(home.installation()), !c.pending.isEmpty()) << c.what;
        // Expected in every case, also when nothing is pending.
        EXPECT_TRUE(QDir(home.path("DownloadUpdate")).exists()) << c.what;
        // Compared byte for byte: the CRLF breaks must survive the transfer, though the version
        // comparison ignores them.
        EXPECT_EQ(test::FileBytes(home.path("project.file")), test::FileBytes(server.root() + "/upd/project.file")) << c.what;
        EXPECT_EQ(test::FileBytes(home.path("ProjectVersion/Temp/zldrserver.ver")), "2.0\r\nbuild 7\r\n") << c.what;
        // Resolves to ProjectVersion/escape.ver, one level above the Temp folder that receives the
        // version texts.
        EXPECT_FALSE(QFile::exists(home.path("ProjectVersion/Temp/../escape.ver"))) << c.what;
        EXPECT_EQ(ReadPendingList(), c.pending) << c.what;
        EXPECT_EQ(QFile::exists(home.path("updateFTP.sh")), !c.pending.isEmpty()) << c.what;
    }
    // The name must not appear in any command either, which shows that the entry is dropped before
    // a request, not after a failed one.
    for (const QString& command : server.commands())
        EXPECT_FALSE(command.contains("escape")) << command.toStdString();
}

TEST(StartupUpdateCheck, EveryFailureMeansNoUpdate) {
    FtpServer server;
    server.put("upd/project.file", "zldrserver\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\n");
    // The folders from here on each lack one thing: "empty" has a list without entries, "nolist" a
    // version text but no list, "noversions" a list but no version texts.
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
        // The check gets a limit of 3 seconds, but the test accepts anything below 20, so a slow
        // machine passes while a much longer wait for the silent server fails.
        EXPECT_FALSE(RunStartupUpdateCheck(home.installation(), std::chrono::seconds(3))) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
        EXPECT_FALSE(QFile::exists(home.path("updateFTP.load"))) << c.what;
        EXPECT_FALSE(QFile::exists(home.path("updateFTP.sh"))) << c.what;
    }

    // Incomplete settings: not even a connection.
    Home incomplete(server.port(), server.user(), server.password(), "");
    // The server's log already holds the commands of the cases above, so the count is compared
    // before and after instead of with zero.
    const int before = server.commands().size();
    EXPECT_FALSE(RunStartupUpdateCheck(incomplete.installation()));
    EXPECT_EQ(server.commands().size(), before);
}

TEST(StartupUpdateCheck, ActiveModeUsesPort) {
    FtpServer server;
    server.put("upd/project.file", "zldrserver\n");
    server.put("upd/ProjectVersion/zldrserver.ver", "2.0\n");
    ASSERT_TRUE(server.start());
    Home home(server.port(), server.user(), server.password(), "upd", false);
    // There is no local version text, so "2.0" differs and the result is true only if the
    // transfers really worked in active mode.
    EXPECT_TRUE(RunStartupUpdateCheck(home.installation()));
    const QStringList commands = server.commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.startsWith("PORT "); }));
    // Passive commands would mean that the setting was ignored. EPRT is active too, but the
    // extended form, and is excluded so that plain PORT is what gets used.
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
