#include "update/service_scripts.h"

#include "host/paths.h"
#include "host/protect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;
using namespace zldr::update;

namespace {

// Sets no port, so the expected "port" line shows the default: 0,21 stands for 0 * 256 + 21 = 21,
// the usual FTP control port.
FtpSettings completeFtp(bool passive = true) {
    FtpSettings s;
    s.server = "ftp.shop.local";
    s.login = "upd";
    s.password = "pw";
    s.passive = passive;
    s.dir = "zldr";
    return s;
}

// A script that was not rendered gives one placeholder line with its name, so a failed comparison
// says which script is missing instead of showing an empty list.
QStringList linesOf(const QList<ScriptFile>& scripts, const QString& name) {
    for (const ScriptFile& s : scripts)
        if (s.name == name) return s.lines;
    return {"<missing " + name + ">"};
}

QStringList names(const QList<ScriptFile>& scripts) {
    QStringList out;
    for (const ScriptFile& s : scripts) out << s.name;
    return out;
}

// Contains no character special to a shell, so the expected shell lines carry it without quotes. A
// name that needs quoting is tried at the end of the shell rendering test.
const QString kSn = "ServiceZLDRServer_TSD_DEPOT_6001";

}  // namespace

TEST(BatchScripts, LinesForTsdDepotOn6001) {
    // The folder is passed with its trailing backslash and is put directly in front of file names
    // in the expected lines.
    const auto bat = RenderBatchScripts(kSn, "C:\\Srv\\", "zldrServer.exe", "1.0.0.0", completeFtp());
    // List equality also fixes the order, not just the set of names.
    EXPECT_EQ(names(bat), QStringList({"ZLDRS_start.bat", "ZLDRS_install.bat", "ZLDRS_uninstall.bat", "ZLDRS_restart.bat",
                                       "ZLDRS_update.txt", "ZLDRS_update_load.bat", "ZLDRS_update.bat", "ZLDRS_stop.bat"}));
    EXPECT_EQ(linesOf(bat, "ZLDRS_start.bat"),
              QStringList({"cls", "@echo off", "ECHO START SERVICE " + kSn, "sc start " + kSn, "exit"}));
    const QStringList install = linesOf(bat, "ZLDRS_install.bat");
    EXPECT_EQ(install[3], "SET /p VER=< C:\\Srv\\zldrServer.exe.ver");
    // For sc the equals sign belongs to the option name and the value must follow after a blank,
    // so "binpath= C:..." must not be closed up.
    EXPECT_EQ(install[4], "sc create " + kSn + " binpath= C:\\Srv\\zldrServer.exe type= share start= auto");
    // Each action is paired with a delay in milliseconds: three restarts, all without waiting.
    EXPECT_EQ(install[5], "sc failure " + kSn + " reset= 0 actions= restart/0/restart/0/restart/0");
    EXPECT_EQ(install[6], "sc description " + kSn + " \"Zeldar service. KELM, Ver. \"%VER%");
    // The order matters: ftp asks for login and password first, and the first two lines answer it.
    // The executable is fetched in binary mode, since ascii mode may convert line breaks and
    // damage it; ascii is switched on only for the version text.
    EXPECT_EQ(linesOf(bat, "ZLDRS_update.txt"),
              QStringList({"upd", "pw", "literal pasv", "port ftp.shop.local,0,21", "cd zldr", "binary",
                           "get zldrServer.exe C:\\Srv\\zldrServer.exe", "cd zldr/ProjectVersion", "ascii",
                           "get zldrServer.exe.ver C:\\Srv\\ProjectVersion\\zldrServer.exe.ver", "quit"}));
    EXPECT_EQ(linesOf(bat, "ZLDRS_update_load.bat"),
              QStringList({"ftp -s:C:\\Srv\\ZLDRS_update.txt -i ftp.shop.local"}));
    const QStringList update = linesOf(bat, "ZLDRS_update.bat");
    EXPECT_EQ(update.size(), 24);
    // The call at index 10 comes directly before the check at index 11, so a download is checked
    // as soon as it has arrived.
    EXPECT_EQ(update[10], "call C:\\Srv\\ZLDRS_update_load.bat");
    EXPECT_TRUE(update[11].contains("C:\\Srv\\zldrServer.exe") && update[11].contains("REJECTED"));
    EXPECT_EQ(update[15], "SET VER=1.0.0.0");

    // Passive mode off: no "literal pasv"; no FTP folder: no update files at all.
    const QStringList active = linesOf(RenderBatchScripts(kSn, "C:\\Srv\\", "z.exe", "1", completeFtp(false)), "ZLDRS_update.txt");
    EXPECT_FALSE(active.contains("literal pasv"));
    // Without the passive line everything after it moves up by one, so "port" is at index 2
    // instead of 3.
    EXPECT_EQ(active[2], "port ftp.shop.local,0,21");
    FtpSettings noDir = completeFtp();
    noDir.dir.clear();
    // The three update files drop out of the eight, and the other five keep their order.
    EXPECT_EQ(names(RenderBatchScripts(kSn, "C:\\Srv\\", "z.exe", "1", noDir)),
              QStringList({"ZLDRS_start.bat", "ZLDRS_install.bat", "ZLDRS_uninstall.bat", "ZLDRS_restart.bat", "ZLDRS_stop.bat"}));
}

TEST(ShellScripts, LinesForTsdDepotOn6001) {
    QTemporaryDir dir;
    InitPaths(dir.path() + "/srv", "zldrserver");
    Installation in{kSn, dir.path() + "/srv/zldrserver", "1.0.0.0", {}, false};
    const auto sh = RenderShellScripts(in, completeFtp());
    EXPECT_EQ(names(sh), QStringList({"ZLDRS_start.sh", "ZLDRS_install.sh", "ZLDRS_uninstall.sh", "ZLDRS_restart.sh",
                                      "ZLDRS_update_load.sh", "ZLDRS_update.sh", "ZLDRS_stop.sh"}));
    EXPECT_EQ(linesOf(sh, "ZLDRS_start.sh"),
              QStringList({"#!/bin/sh", "echo START SERVICE " + kSn, "systemctl start " + kSn + ".service", "exit"}));
    EXPECT_EQ(linesOf(sh, "ZLDRS_restart.sh"),
              QStringList({"#!/bin/sh", "echo STOP SERVICE " + kSn, "systemctl stop " + kSn + ".service", "sleep 2",
                           "echo START SERVICE " + kSn, "systemctl start " + kSn + ".service", "exit"}));
    const QString exe = dir.path() + "/srv/zldrserver";  // the program folder is its own: no --home
    EXPECT_EQ(linesOf(sh, "ZLDRS_uninstall.sh")[5], exe + " --uninstall");
    EXPECT_EQ(linesOf(sh, "ZLDRS_install.sh")[3], exe + " --install");
    EXPECT_EQ(linesOf(sh, "ZLDRS_update_load.sh"), QStringList({"#!/bin/sh", "exec " + exe + " --fetch-update"}));
    const QStringList update = linesOf(sh, "ZLDRS_update.sh");
    EXPECT_EQ(update.size(), 24);  // "#!/bin/sh" stands for "cls" and "@echo off"
    EXPECT_TRUE(update[2].startsWith("SERVICE_USER=$(systemctl show --property=User --value " + kSn + ".service"));
    EXPECT_EQ(update[10], dir.path() + "/srv/ZLDRS_update_load.sh");
    EXPECT_TRUE(update[11].startsWith("if ! " + exe + " --verify-update " + exe + "; then echo UPDATE REJECTED"));
    EXPECT_EQ(update[15], "VER=1.0.0.0");
    EXPECT_EQ(update[17], exe + " --install ${SERVICE_USER:+--user \"$SERVICE_USER\"}");
    for (const QString& line : update) EXPECT_FALSE(line.contains("pw")) << line.toStdString();

    // Started with --home elsewhere, and with names the shell must not read as code.
    InitPaths(dir.path() + "/it's home", "zldrserver");
    in.serviceName = "ServiceZLDRServer_A B$(x)";
    in.executable = "/opt/z/zldrserver";
    const auto other = RenderShellScripts(in, completeFtp());
    EXPECT_EQ(linesOf(other, "ZLDRS_start.sh")[1], "echo START SERVICE 'ServiceZLDRServer_A B$(x)'");
    EXPECT_EQ(linesOf(other, "ZLDRS_start.sh")[2], "systemctl start 'ServiceZLDRServer_A\\x20B\\x24\\x28x\\x29.service'");
    EXPECT_EQ(linesOf(other, "ZLDRS_uninstall.sh")[5],
              "/opt/z/zldrserver --home '" + dir.path() + "/it'\\''s home/' --uninstall");
}

TEST(ShellScripts, WrittenWithModeAndKeptWhileFtpIsIncomplete) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    SetMachineKeyFile(dir.path() + "/INI/machine.key");
    Installation in{kSn, dir.path() + "/zldrserver", "1.2.3.4", {}, false};
    ASSERT_TRUE(RefreshServiceScripts(in));

    QFile ver(dir.path() + "/zldrserver.ver");
    ASSERT_TRUE(ver.open(QIODevice::ReadOnly));
    EXPECT_EQ(ver.readAll(), "1.2.3.4\n");
    const QFileInfo start(dir.path() + "/ZLDRS_start.sh");
    EXPECT_TRUE(start.exists());
    const auto exec = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    EXPECT_EQ(start.permissions() & exec, exec);
    // The FTP folder is empty: no update files.
    EXPECT_FALSE(QFile::exists(dir.path() + "/ZLDRS_update.sh"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/ZLDRS_update_load.sh"));

    // Written once the settings are complete; left as they were when they are not.
    QDir().mkpath(dir.path() + "/INI");
    QFile ini(dir.path() + "/INI/updateFTP.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[updateFTP]\nFtpServer=ftp1\nLogin=75\nPasswd=" + ProtectSecret("pw").toLatin1() + "\nDir=64\n");
    ini.close();
    ASSERT_TRUE(RefreshServiceScripts(in));
    ASSERT_TRUE(QFile::exists(dir.path() + "/ZLDRS_update.sh"));
    QFile::remove(dir.path() + "/INI/updateFTP.ini");
    ASSERT_TRUE(RefreshServiceScripts(in));
    QFile update(dir.path() + "/ZLDRS_update.sh");
    ASSERT_TRUE(update.open(QIODevice::ReadOnly));
    EXPECT_TRUE(update.readAll().contains("LOAD UPDATE FROM FTP ftp1\n"));

    // A file that cannot be written ends the writing with its error.
    QFile::remove(dir.path() + "/ZLDRS_restart.sh");
    QFile::remove(dir.path() + "/ZLDRS_uninstall.sh");
    QDir().mkpath(dir.path() + "/ZLDRS_uninstall.sh/x");
    const zldr::Status error = RefreshServiceScripts(in);
    EXPECT_TRUE(error.message().contains("ZLDRS_uninstall.sh")) << error.message().toStdString();
    EXPECT_FALSE(QFile::exists(dir.path() + "/ZLDRS_restart.sh"));  // comes after it
}
