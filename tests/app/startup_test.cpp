/*
 * Checks what happens before the server serves anything: reading the command line, choosing
 * between service and desktop, and naming, writing and removing the systemd unit. The command-line
 * and run-mode tests walk tables of plain values and touch no files. The unit tests either look at
 * the text from UnitFileText or install into a temporary folder, which ResolveUnitLocation turns
 * into the location that InstallUnit, UnitInstalled and UninstallUnit work on. The tests share no
 * state, so their order does not matter. The last two depend on the machine: on running as root,
 * and on systemd-analyze being installed.
 */
#include "app/options.h"
#include "app/run_mode.h"
#include "host/systemd_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace zldr;

TEST(CommandLine, Switches) {
    // Rows are filled by position, so a new field belongs at the end, with a default. A row may
    // stop early: the "--help" row gives a seventh value and leaves backup, the strings and
    // updateTool at their defaults.
    struct Case {
        QStringList args;
        bool install, uninstall, reconfig, headless;
        QString home;
        bool help = false, backup = false;
        QString backupFile = {}, user = {};
        bool updateTool = false;
    };
    // The last row pairs with the "--home install" one: "install" is consumed as the value of
    // --secret-key, so install stays false, and a key alone does not set updateTool either.
    const Case cases[] = {
        {{"/install"}, true, false, false, false, ""},
        {{"-UNINSTALL"}, false, true, false, false, ""},
        {{"--install"}, true, false, false, false, ""},
        {{"ReConfig"}, false, false, true, false, ""},          // plain first argument
        {{"x", "reconfig"}, false, false, false, false, ""},    // plain, but not first
        {{"x", "/RECONFIG"}, false, false, true, false, ""},     // a switch anywhere
        // The plain words, as an administrator types them, in any position.
        {{"install"}, true, false, false, false, ""},
        {{"install", "--home", "/srv/h", "--unit-dir", "/u"}, true, false, false, false, "/srv/h"},
        {{"--home", "/srv/h", "Uninstall"}, false, true, false, false, "/srv/h"},
        {{"--home", "/srv/z", "--headless"}, false, false, false, true, "/srv/z"},
        {{"--home=/srv/install"}, false, false, false, false, "/srv/install"},
        {{"--home", "install"}, false, false, false, false, "install"},  // a value, not a switch
        {{"whatever"}, false, false, false, false, ""},                  // another plain word
        {{"--help"}, false, false, false, false, "", true},
        {{"-h"}, false, false, false, false, "", true},
        {{"/?"}, false, false, false, false, "", true},
        {{"--backup", "copy.sqlite"}, false, false, false, false, "", false, true, "copy.sqlite"},
        {{"--backup=/b/c.sqlite"}, false, false, false, false, "", false, true, "/b/c.sqlite"},
        {{"install", "--user", "zldr"}, true, false, false, false, "", false, false, "", "zldr"},
        // The update code's switches, with their values.
        {{"--home", "/p", "--apply-update"}, false, false, false, false, "/p", false, false, "", "", true},
        {{"--verify-update", "/p/zldrserver"}, false, false, false, false, "", false, false, "", "", true},
        {{"--sign-manifest", "d", "--version", "2.0", "--secret-key", "k"}, false, false, false, false, "", false, false, "", "", true},
        {{"--secret-key", "install"}, false, false, false, false, "", false, false, "", "", false},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const Result<CommandLine> parsed = ParseCommandLine(c.args);
        // Stops the test here on a refusal, because the result is dereferenced just below.
        ASSERT_TRUE(parsed.isOk()) << what << ": " << parsed.message().toStdString();
        const CommandLine& cl = *parsed;
        EXPECT_EQ(cl.install, c.install) << what;
        EXPECT_EQ(cl.uninstall, c.uninstall) << what;
        EXPECT_EQ(cl.reconfig, c.reconfig) << what;
        EXPECT_EQ(cl.headless, c.headless) << what;
        EXPECT_EQ(cl.home, c.home) << what;
        EXPECT_EQ(cl.help, c.help) << what;
        EXPECT_EQ(cl.backup, c.backup) << what;
        EXPECT_EQ(cl.backupFile, c.backupFile) << what;
        EXPECT_EQ(cl.user, c.user) << what;
        EXPECT_EQ(cl.updateTool, c.updateTool) << what;
    }
}

// A mistyped switch would otherwise start a server that does something else.
TEST(CommandLine, UnknownSwitchesAndMissingValuesAreRefused) {
    // The messages are compared whole, so a change of wording in the parser has to be made here
    // too. A switch at the end of the list has no value left to take: "install --user" fails
    // although "install" alone is fine.
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{"--bogus-option"}, "unknown option --bogus-option (--help lists the options)"},
        {{"--demo-dat"}, "unknown option --demo-dat (--help lists the options)"},
        {{"whatever", "-x"}, "unknown option -x (--help lists the options)"},
        {{"/apply-update"}, "unknown option /apply-update (--help lists the options)"},
        {{"--home"}, "--home needs the program folder"},
        {{"install", "--user"}, "--user needs the account the service runs as"},
        {{"--backup"}, "--backup needs the name of the file to write"},
        {{"--unit-dir"}, "--unit-dir needs the folder of the unit"},
        {{"--verify-update"}, "--verify-update needs a value"},
    };
    for (const auto& c : cases) {
        const Result<CommandLine> parsed = ParseCommandLine(c.args);
        ASSERT_FALSE(parsed.isOk()) << c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.message(), c.message);
    }
}

// --help names every switch the parser takes.
TEST(CommandLine, HelpListsEverySwitch) {
    const QString usage = UsageText();
    // The words after a switch do double duty. The usage text must contain "--home DIR" as
    // written, and the same string split at the blank gives the arguments "--home" and "DIR",
    // where DIR stands as an ordinary value.
    for (const char* sw : {"install", "uninstall", "reconfig", "--home DIR", "--headless", "--unit-dir DIR",
                           "--user NAME", "--backup FILE", "--demo-data", "--check-database", "--help", "--apply-update",
                           "--fetch-update", "--verify-update FILE", "--rollback-update", "--update-keygen DIR",
                           "--sign-manifest DIR", "--version V", "--secret-key KEY"}) {
        EXPECT_TRUE(usage.contains(QString::fromLatin1(sw))) << sw;
        // Each of them is one the parser knows.
        QStringList args = QString::fromLatin1(sw).split(' ');
        // Signing is tried with its version and key, the same set as in the Switches table:
        // --sign-manifest DIR --version 2.0 --secret-key k.
        if (args.first() == "--sign-manifest") args << "--version" << "2.0" << "--secret-key" << "k";
        EXPECT_TRUE(ParseCommandLine(args).isOk()) << sw;
    }
}

// Service needs both the installed unit and a start by systemd, and reconfig overrides them.
// Otherwise a window needs both a display and the desktop part. For example, reconfig with unit
// and systemd true but display false gives HeadlessDesktop, and the same row with a display gives
// Desktop.
TEST(RunMode, ServiceOnlyWhenSystemdStartedTheInstalledUnit) {
    const struct {
        RunModeFacts facts;
        RunMode mode;
    } cases[] = {
        // reconfig, headless, unit, systemd, display, desktop
        {{false, false, true, true, false, false}, RunMode::Service},
        {{false, false, true, true, true, true}, RunMode::Service},
        {{true, false, true, true, true, true}, RunMode::Desktop},           // reconfig
        {{true, false, true, true, false, true}, RunMode::HeadlessDesktop},  // reconfig, no display
        {{false, false, true, false, true, true}, RunMode::Desktop},         // the unit, started by hand
        {{false, false, false, true, true, true}, RunMode::Desktop},         // systemd, but not our unit
        {{false, true, false, false, true, true}, RunMode::HeadlessDesktop},
        {{false, false, false, false, true, false}, RunMode::HeadlessDesktop},  // no widget part
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseRunMode(c.facts), c.mode);
}

TEST(SystemdUnit, InstallAndUninstallInAGivenDirectory) {
    QTemporaryDir dir;
    const UnitLocation where = ResolveUnitLocation(dir.path());
    EXPECT_FALSE(where.runSystemctl);  // an overridden directory never touches systemd
    const QString name = "ServiceZLDRServer_TSD_DEPOT_6001";
    EXPECT_FALSE(UnitInstalled(where, name));
    // The blank in the path is deliberate: without quotes systemd would split "/opt/zldr
    // 1/zldrserver" into a program and an argument.
    EXPECT_TRUE(InstallUnit(where, name, "/opt/zldr 1/zldrserver", "/opt/zldr 1/").isOk());
    EXPECT_TRUE(UnitInstalled(where, name));

    // A name of ASCII letters, digits and underscores goes into the file name unchanged, with
    // ".service" added.
    QFile f(dir.path() + "/ServiceZLDRServer_TSD_DEPOT_6001.service");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("ExecStart=\"/opt/zldr 1/zldrserver\" --home \"/opt/zldr 1/\"\n"));
    EXPECT_TRUE(text.contains("KillSignal=SIGTERM"));

    EXPECT_TRUE(UninstallUnit(where, name).isOk());
    EXPECT_FALSE(UnitInstalled(where, name));
    EXPECT_FALSE(UninstallUnit(where, name).isOk());  // nothing left to remove: an error
}

TEST(SystemdUnit, NamesAndSpecifiers) {
    // Letters outside ASCII are escaped byte by byte from their UTF-8 form, so С becomes \xd0\xa1
    // and the five letters of the word give ten escapes. The doubled backslashes are C++ spelling
    // for a single one in the name.
    EXPECT_EQ(UnitNameFor("ServiceZLDRServer_СКЛАД_6001"),
              "ServiceZLDRServer_\\xd0\\xa1\\xd0\\x9a\\xd0\\x9b\\xd0\\x90\\xd0\\x94_6001.service");
    EXPECT_EQ(UnitNameFor("ServiceZLDRServer_A B"), "ServiceZLDRServer_A\\x20B.service");
    // A '%' in a path must not become a systemd specifier.
    const QString text = UnitFileText("S", "/srv/100%/z", "/srv/100%/");
    EXPECT_TRUE(text.contains("ExecStart=\"/srv/100%%/z\" --home \"/srv/100%%/\""));
    // WorkingDirectory takes no quotes.
    EXPECT_TRUE(text.contains("\nWorkingDirectory=/srv/100%%\n")) << text.toStdString();
    // The folder loses its trailing slash here and in WorkingDirectory, while --home keeps it:
    // "/srv/100%/" is written "/srv/100%%" in the one and "/srv/100%%/" in the other.
    EXPECT_TRUE(text.contains("\nReadWritePaths=\"/srv/100%%\"\n")) << text.toStdString();
}

// The unit as systemd reads it: a user of its own, restarts with a pause, and a sandbox
// in which the program folder stays writable.
TEST(SystemdUnit, ServiceAccountRestartAndSandbox) {
    // The braces give the account and the port. Port 6001 needs no privilege to bind, so no
    // capability is expected.
    const QString plain = UnitFileText("S", "/opt/z/zldrserver", "/opt/z/", {"zldr", 6001});
    // Each entry is searched with a line break on both sides and so must be a whole line. That
    // matters most for "CapabilityBoundingSet=", which matches only with nothing after the equals
    // sign, the setting that leaves the service no capabilities.
    for (const char* line : {"User=zldr", "Restart=on-failure", "RestartSec=10", "RestartPreventExitStatus=2", "ProtectSystem=strict",
                             "ReadWritePaths=\"/opt/z\"", "ProtectHome=yes", "NoNewPrivileges=yes",
                             "CapabilityBoundingSet="})
        EXPECT_TRUE(plain.contains("\n" + QString::fromLatin1(line) + "\n")) << line;
    EXPECT_FALSE(plain.contains("AmbientCapabilities"));

    // Root: no User= line. A port below 1024 keeps the one capability to bind it.
    const QString low = UnitFileText("S", "/opt/z/zldrserver", "/opt/z/", {"", 23});
    EXPECT_FALSE(low.contains("User="));
    EXPECT_TRUE(low.contains("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"));
    // The bounding set only limits what a process may hold. A service that runs as an ordinary
    // user also needs the ambient capability to bind port 23.
    EXPECT_TRUE(UnitFileText("S", "/opt/z/zldrserver", "/opt/z/", {"zldr", 23})
                    .contains("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"));
    // A server that lives in a home folder can still write it.
    EXPECT_TRUE(UnitFileText("S", "/home/a/z/zldrserver", "/home/a/z/").contains("\nProtectHome=read-only\n"));
}

TEST(SystemdUnit, RefusesWhatCannotStandInAUnit) {
    QTemporaryDir dir;
    const UnitLocation where = ResolveUnitLocation(dir.path());
    // The line break in the home folder would end its line in the unit and make ExecStartPre a
    // directive of its own, so the install must fail.
    EXPECT_FALSE(InstallUnit(where, "S", "/opt/z/zldrserver", "/opt/z\nExecStartPre=/bin/x/").isOk());
    EXPECT_TRUE(InstallUnit(where, "S", "/opt/z/zldrserver", "/opt/z/", {"no-such-user-zldr", 6001})
                    .message()
                    .contains("no such user"));
    // Both refused installs used the name S, so this shows that neither left a unit file behind.
    EXPECT_FALSE(UnitInstalled(where, "S"));
}

TEST(SystemdUnit, DefaultAccountIsTheOwnerOfTheProgramFolder) {
    QTemporaryDir dir;
    const QFileInfo folder(dir.path());
    // A folder owned by root yields an empty name, and for an empty name UnitFileText writes no
    // User= line.
    EXPECT_EQ(DefaultServiceUser(dir.path()), folder.ownerId() == 0 ? QString() : folder.owner());
    // Only root can give the folder to another account, so this half runs for root alone.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(DefaultServiceUser(dir.path()), "nobody");
    }
}

// systemd itself accepts the unit, and rates its sandbox well.
TEST(SystemdUnit, SystemdAcceptsTheUnit) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir dir;
    // The blank and the percent sign put the quoting and the doubling of '%' in front of systemd's
    // own parser.
    const QString home = dir.path() + "/program 100%/";
    ASSERT_TRUE(QDir().mkpath(home));
    // The test does not create the "units" folder itself, so the install has to succeed without
    // finding one.
    const UnitLocation where = ResolveUnitLocation(dir.path() + "/units");
    // An unknown account is refused by InstallUnit, so the unit gets the user running the test,
    // who surely exists.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(InstallUnit(where, "ServiceZLDRServer_TSD_DEPOT_6001", ZLDR_SERVER_BINARY, home,
                            {QString::fromLocal8Bit(me->pw_name), 6001})
                    .isOk());
    const QString unit = where.directory + "/ServiceZLDRServer_TSD_DEPOT_6001.service";

    // Returns the exit code, or -1 when the tool cannot start, crashes or takes over a minute.
    // Standard error is appended to the output, so complaints on either stream are seen.
    auto run = [](const QStringList& args, QString* out) {
        QProcess p;
        p.start("systemd-analyze", args);
        if (!p.waitForFinished(60000)) return -1;
        *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString out;
    EXPECT_EQ(run({"verify", unit}, &out), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(unit + ":")) << out.toStdString();  // no complaint about a line
    // Exposure 3.0 or less of 10 ("OK"); the unit without a sandbox rated 9.6.
    EXPECT_EQ(run({"security", "--offline=true", "--threshold=30", unit}, &out), 0) << out.toStdString();
}
