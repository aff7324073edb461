/*
 * Runs the server binary as a child process and judges it from outside: exit code, console output,
 * log files and the systemd unit file it writes or removes. Every test works in temporary
 * directories of its own, so no test sees another's units or settings. Where a service is
 * installed, the ini file is written first, since the unit's name and the warnings depend on it.
 * One test goes on to start the installed server and talk to it over TCP; the last hands the
 * program folder to another account and therefore needs root.
 */
#include "support/server_fixture.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zldr::test;

namespace {

// Returns void because gtest's ASSERT macros need that; a failed open ends only this helper, not
// the test that called it. QFile's destructor flushes and closes the file on return, so a server
// run afterwards reads complete settings.
void writeSettings(const QString& home, const QString& database, int port) {
    QDir().mkpath(home + "/INI");
    QFile f(home + "/INI/zldrserver.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[fmMain]\r\nDATABASE=%1\r\nPORT=%2\r\nchAutoOpenPort=1\r\n").arg(database).arg(port).toUtf8());
}

// Joins the *.log files of the LOG folder into one text. A missing folder or a file that cannot be
// opened adds nothing, so an empty result may also mean that there was no log at all.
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
    // All spellings share one home and one unit directory. The check after each uninstall
    // therefore also prepares the next round: a unit left behind would let the next install's
    // exists check pass with no work done.
    for (const auto& pair : spellings) {
        // The account is named because the tests may run as root, and root installing into a
        // folder of its own without --user is refused with code 2.
        const BinaryRun installed = RunBinary(QStringList(pair[0]) << "--user" << CurrentUserName());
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
        // The home is the empty temporary directory, so files written by a server that started in
        // spite of the help switch would show in the isEmpty check at the end.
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
    // The setting at fault is quoted back as key=value. A missing chAutoOpenPort is reported as 0,
    // and "yes" does not count as switched on. Only a numeric port together with 1 stays without a
    // warning.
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
        // The file object is still in scope while the binary runs, so it must be closed here;
        // otherwise the settings could still sit in QFile's buffer.
        f.close();
        const BinaryRun r = RunBinary({"install", "--home", dir.path(), "--unit-dir", dir.path() + "/units", "--user", CurrentUserName()});
        // A service that will not listen is still installed: the warning leaves the exit code at
        // 0.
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

    const BinaryRun installed = RunBinary({"--home", home, "/install", "--unit-dir", units, "--user", CurrentUserName()});
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString();
    // The database name is upper-cased and its '-' and ':' become '_', so my-db:1 with port 6001
    // gives MY_DB_1_6001.
    const QString unit = units + "/ServiceZLDRServer_MY_DB_1_6001.service";
    QFile f(unit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << installed.out.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    // The unit carries the home as an absolute path with a trailing slash, in quotes so that
    // systemd passes a path with spaces as one argument.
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
        ASSERT_EQ(RunBinary({"--home", home, "--install", "--unit-dir", units, "--user", CurrentUserName()}).code, 0);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // systemd sets INVOCATION_ID for the processes of its units; setting it by hand imitates
        // such a start.
        env.insert("INVOCATION_ID", "0123456789abcdef");
        // The command line below has no --unit-dir, so this variable is what leads the process to
        // the temporary unit directory.
        env.insert("ZLDR_SYSTEMD_UNIT_DIR", units);
        p.setProcessEnvironment(env);
        QStringList args{"--home", home, "--headless"};
        if (reconfig) args.prepend("reconfig");  // plain, as the first argument
        p.start(ZLDR_SERVER_BINARY, args);
        ASSERT_TRUE(p.waitForStarted());
        TerminalClient client;
        // The server needs time before it listens. Up to 300 attempts with 50 ms between them give
        // it at least 15 seconds, even when each connection is refused at once.
        for (int i = 0; i < 300 && !client.connectTo(port, std::chrono::seconds(5)); ++i) QThread::msleep(50);
        ASSERT_TRUE(client.isConnected());
        EXPECT_EQ(client.readLine().value_or(""), "ZELDAR");
        client.close();
        // On Unix this sends SIGTERM, and the server must answer it with an orderly end and code
        // 0. The exit code and the full error output are read only after the process has finished.
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        // One comparison covers both rounds: the service run must have written a BEL character to
        // standard error, the reconfig run must not.
        EXPECT_EQ(p.readAllStandardError().contains('\a'), !reconfig) << (reconfig ? "reconfig" : "service");
    }
}

// Installed by root, the service never runs as root unless asked for by name: a folder of
// root's own is refused with the way out; the owner of the folder gets the service and
// what this run wrote into the folder, so the service can rewrite it at its every start.
TEST(ServiceInstall, NoRootServiceByAccident) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (CI runs the tests as root)";
    // The record belongs to the C library and is not freed. Another getpwnam or getpwuid call in
    // this process may overwrite it, so keep such calls out of the loop below.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* what;
        bool folderOfNobody;
        QStringList user;   // the --user arguments
        int code;
        QString runsAs;     // empty: no unit
        QString says;       // on standard error
    };
    const Case cases[] = {
        {"root's folder, no --user", false, {}, 2, "", "give"},
        {"root's folder, --user root", false, {"--user", "root"}, 0, "root", "runs as root"},
        {"root's folder, --user nobody", false, {"--user", "nobody"}, 0, "nobody", "nobody cannot write the program folder"},
        {"nobody's folder, no --user", true, {}, 0, "nobody", ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // QTemporaryDir creates its directory for the owner alone, and without search permission
        // on it nobody could not reach the home beneath.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);  // nobody may enter
        const QString home = dir.path() + "/srv", units = dir.path() + "/units";
        writeSettings(home, "TSD_DEPOT", 6001);
        if (c.folderOfNobody) {
            // Hands over each path writeSettings made, so an entry of another owner found further
            // down can only come from the install run.
            for (const QString& path : {home, home + "/INI", home + "/INI/zldrserver.ini"})
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const BinaryRun r = RunBinary(QStringList{"install", "--home", home, "--unit-dir", units} + c.user);
        EXPECT_EQ(r.code, c.code) << c.what << r.err.toStdString();
        const QString unitPath = units + "/ServiceZLDRServer_TSD_DEPOT_6001.service";
        if (c.runsAs.isEmpty()) {
            EXPECT_FALSE(QFile::exists(unitPath)) << c.what;
            EXPECT_TRUE(r.err.contains("--user NAME")) << c.what << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QDir::cleanPath(home))) << c.what << r.err.toStdString();
            continue;
        }
        QFile unit(unitPath);
        ASSERT_TRUE(unit.open(QIODevice::ReadOnly)) << c.what << r.err.toStdString();
        const QString text = QString::fromUtf8(unit.readAll());
        // The two checks together fix the account: for nobody the unit has the line User=nobody,
        // for root it has no User= line at all.
        EXPECT_EQ(text.contains("\nUser=nobody\n"), c.runsAs == "nobody") << c.what << text.toStdString();
        EXPECT_EQ(text.contains("\nUser="), c.runsAs != "root") << c.what << text.toStdString();
        EXPECT_TRUE(r.out.contains("(runs as " + c.runsAs + ")")) << c.what << r.out.toStdString();
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(r.err.contains(c.says)) << c.what << r.err.toStdString();
        }
        if (!c.folderOfNobody) continue;

        // Everything this run wrote (scripts, version file, log) belongs to the service's
        // account, which can start from the folder: a start as nobody rewrites the scripts
        // and the version file before it removes the unit.
        QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        int entries = 0;
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            ++entries;
            EXPECT_EQ(entry.ownerId(), nobody->pw_uid) << entry.filePath().toStdString();
        }
        // The settings alone account for two entries, INI and the ini file, so more than three
        // means that the install added at least two of its own and the owner check had something
        // to test.
        EXPECT_GT(entries, 3);
        // Removing a file takes write permission on its directory. The install run by root made
        // this one, so it is opened up before nobody uninstalls.
        ASSERT_EQ(::chmod(QFile::encodeName(units).constData(), 0777), 0);
        QProcess p;
        p.start("runuser", {"-u", "nobody", "--", ZLDR_SERVER_BINARY, "uninstall", "--home", home, "--unit-dir", units});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(unitPath));
    }
}
