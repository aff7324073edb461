#include "update/service_scripts.h"

#include "host/paths.h"
#include "host/systemd_unit.h"

namespace zldr::update {

namespace {

// "ping 127.0.0.1 -n N" waits N - 1 seconds.
QString pause(int pings) { return "sleep " + QString::number(pings - 1); }

// Only the name is quoted. The text goes into the script as it is, so callers pass fixed words
// that mean nothing special to the shell.
QString echo(const QString& text, const QString& name) { return "echo " + text + " " + ShellWord(name); }

}  // namespace

QString VersionFile() { return ProgramFolder() + ExecutableFileName() + ".ver"; }

QList<ScriptFile> RenderShellScripts(const Installation& in, const FtpSettings& ftp) {
    const QString& sn = in.serviceName;
    const QString unit = ShellWord(UnitNameFor(sn));
    const QString program = ProgramCommand(in);
    const QString pf = ProgramFolder();
    const QString readVersion = "{ read -r VER < " + ShellWord(VersionFile()) + "; } 2>/dev/null";
    const QString create = program + " --install";
    // The unit itself restarts the server when it fails (Restart=on-failure).
    const QString failure = "# on failure the unit restarts the service";
    const QString description = "echo \"Zeldar service. KELM, Ver. $VER\"";
    const QString sh = "#!/bin/sh";

    QList<ScriptFile> out;
    out << ScriptFile{"ZLDRS_start.sh", {sh, echo("START SERVICE", sn), "systemctl start " + unit, "exit"}};
    out << ScriptFile{"ZLDRS_install.sh",
                      {sh, echo("INSTALL SERVICE", sn), readVersion, create, failure, description, pause(3),
                       echo("START SERVICE", sn), "systemctl start " + unit, pause(1), "exit"}};
    out << ScriptFile{"ZLDRS_uninstall.sh",
                      {sh, echo("STOP SERVICE", sn), "systemctl stop " + unit, pause(3),
                       echo("UNINSTALL SERVICE", sn), program + " --uninstall", "exit"}};
    out << ScriptFile{"ZLDRS_restart.sh",
                      {sh, echo("STOP SERVICE", sn), "systemctl stop " + unit, pause(3),
                       echo("START SERVICE", sn), "systemctl start " + unit, "exit"}};
    if (ftp.complete()) {
        out << ScriptFile{"ZLDRS_update_load.sh", {sh, "exec " + program + " --fetch-update"}};
        // The fetch installs a new executable only once the signed manifest names it; the
        // check line confirms what is in place before the service is created again.
        const QString check = "if ! " + program + " --verify-update " + ShellWord(in.executable) +
                              "; then echo UPDATE REJECTED: the executable is not the one the signed manifest names; exit 1; fi";
        // The service comes back under the account it ran as: install refuses a root-owned
        // folder without one, and a deliberate root service stays one.
        const QString account = "SERVICE_USER=$(systemctl show --property=User --value " + unit +
                                " 2>/dev/null); [ -n \"$SERVICE_USER\" ] || { systemctl cat " + unit +
                                " >/dev/null 2>&1 && SERVICE_USER=root; }";
        const QString recreate = create + " ${SERVICE_USER:+--user \"$SERVICE_USER\"}";
        out << ScriptFile{"ZLDRS_update.sh",
                          {sh, echo("STOP SERVICE", sn), account, "systemctl stop " + unit, pause(3),
                           echo("UNINSTALL SERVICE", sn), program + " --uninstall", pause(3), "",
                           echo("LOAD UPDATE FROM FTP", ftp.server), ShellWord(pf + "ZLDRS_update_load.sh"),
                           check, pause(2), "", echo("INSTALL SERVICE", sn), "VER=" + ShellWord(in.version),
                           readVersion, recreate, failure, description, pause(2), echo("START SERVICE", sn),
                           "systemctl start " + unit, "exit"}};
    }
    out << ScriptFile{"ZLDRS_stop.sh", {sh, echo("STOP SERVICE", sn), "systemctl stop " + unit, "exit"}};
    return out;
}

QList<ScriptFile> RenderBatchScripts(const QString& sn, const QString& pf, const QString& exe,
                                     const QString& version, const FtpSettings& ftp) {
    const QString head1 = "cls", head2 = "@echo off";
    // The space after each equals sign belongs to the syntax of sc, which does not accept the
    // value without it.
    const QString create = "sc create " + sn + " binpath= " + pf + exe + " type= share start= auto";
    // This changes an existing service, so it has to run after the create line. It asks for three
    // restarts, each with a delay of 0 ms.
    const QString failure = "sc failure " + sn + " reset= 0 actions= restart/0/restart/0/restart/0";
    const QString description = "sc description " + sn + " \"Zeldar service. KELM, Ver. \"%VER%";
    // The part after || runs only when PowerShell exits with a non-zero code, and exit /b 1 then
    // leaves the batch file before the service is created again.
    const QString check = "powershell -NoProfile -Command \"if ((Get-AuthenticodeSignature '" + pf + exe +
                          "').Status -ne 'Valid') { exit 1 }\" || (ECHO UPDATE REJECTED: " + pf + exe +
                          " IS NOT SIGNED & exit /b 1)";

    QList<ScriptFile> out;
    out << ScriptFile{"ZLDRS_start.bat", {head1, head2, "ECHO START SERVICE " + sn, "sc start " + sn, "exit"}};
    out << ScriptFile{"ZLDRS_install.bat",
                      {head1, head2, "ECHO INSTALL SERVICE " + sn, "SET /p VER=< " + pf + exe + ".ver", create,
                       failure, description, "ping 127.0.0.1 -n 3 > nul", "ECHO START SERVICE " + sn,
                       "sc start " + sn, "ping 127.0.0.1 -n 1 > nul", "exit"}};
    out << ScriptFile{"ZLDRS_uninstall.bat",
                      {head1, head2, "ECHO STOP SERVICE " + sn, "sc stop " + sn, "ping 127.0.0.1 -n 3 > nul",
                       "ECHO UNINSTALL SERVICE " + sn, "sc delete " + sn, "exit"}};
    out << ScriptFile{"ZLDRS_restart.bat",
                      {head1, head2, "ECHO STOP SERVICE " + sn, "sc stop " + sn, "ping 127.0.0.1 -n 3 > nul",
                       "ECHO START SERVICE " + sn, "sc start " + sn, "exit"}};
    if (ftp.complete()) {
        // The FTP client reads this file as if it were typed, so the first two lines answer its
        // login and password prompts and must stay first.
        QStringList txt{ftp.login, ftp.password};
        if (ftp.passive) txt << "literal pasv";
        // The transfer type matters: the executable needs binary to arrive unchanged, while ascii
        // lets the client convert the line ends of the version text.
        txt << "port " + ftp.server + ",0," + ftp.port << "cd " + ftp.dir << "binary"
            << "get " + exe + " " + pf + exe << "cd " + ftp.dir + "/ProjectVersion" << "ascii"
            << "get " + exe + ".ver " + pf + "ProjectVersion\\" + exe + ".ver" << "quit";
        out << ScriptFile{"ZLDRS_update.txt", txt};
        out << ScriptFile{"ZLDRS_update_load.bat", {"ftp -s:" + pf + "ZLDRS_update.txt" + " -i " + ftp.server}};
        // Without "call", control would pass to the load batch for good and the lines after it
        // would not run.
        out << ScriptFile{"ZLDRS_update.bat",
                          {head1, head2, "ECHO STOP SERVICE " + sn, "sc stop " + sn, "ping 127.0.0.1 -n 3 > nul",
                           "ECHO UNINSTALL SERVICE " + sn, "sc delete " + sn, "ping 127.0.0.1 -n 3 > nul", "",
                           "ECHO LOAD UPDATE FROM FTP " + ftp.server, "call " + pf + "ZLDRS_update_load.bat",
                           check, "ping 127.0.0.1 -n 2 > nul", "", "ECHO INSTALL SERVICE " + sn,
                           "SET VER=" + version, "SET /p VER=< " + pf + exe + ".ver", create, failure, description,
                           "ping 127.0.0.1 -n 2 > nul", "ECHO START SERVICE " + sn, "sc start " + sn, "exit"}};
    }
    out << ScriptFile{"ZLDRS_stop.bat", {head1, head2, "ECHO STOP SERVICE " + sn, "sc stop " + sn, "exit"}};
    return out;
}

Status RefreshServiceScripts(const Installation& in) {
    if (Status s = WriteTextFile(VersionFile(), in.version.toLocal8Bit() + "\n"); !s) return s;
    for (const ScriptFile& script : RenderShellScripts(in, ReadFtpSettings()))
        if (Status s = WriteTextFile(ProgramFolder() + script.name, (script.lines.join('\n') + '\n').toLocal8Bit(), 0755); !s)
            return s;
    return {};
}


}  // namespace zldr::update
