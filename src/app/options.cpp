/*
 * Turns the argument list into a CommandLine in one pass from left to right. Each argument is
 * tried as an update switch, then as a switch with a value, then as a plain word and last as a
 * flag; the first match settles it. A switch that takes its value from the next argument moves the
 * shared index on, so the value is not read as an argument itself. The first error ends the pass
 * with a refusal.
 */
#include "app/options.h"

namespace zldr {

namespace {

// The update code's switches: whether a value follows, and whether it runs an update tool
// instead of the server.
struct UpdateSwitch {
    const char* name;
    bool takesValue;
    bool tool;
};
// Values are stepped over here, not stored; only the tool column reaches the result. The last two
// go with --sign-manifest and do not set updateTool by themselves.
constexpr UpdateSwitch kUpdateSwitches[] = {
    {"--apply-update", false, true}, {"--fetch-update", false, true}, {"--rollback-update", false, true},
    {"--verify-update", true, true}, {"--update-keygen", true, true}, {"--sign-manifest", true, true},
    {"--version", true, false}, {"--secret-key", true, false},
};

}  // namespace

Result<CommandLine> ParseCommandLine(const QStringList& args) {
    CommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString lowerArg = a.toLower();
        bool updateSwitch = false;
        for (const UpdateSwitch& u : kUpdateSwitches) {
            // The whole argument must match, both dashes included. "-apply-update" or
            // "--version=3" finds no entry, goes on to the general switches and is refused there
            // as unknown.
            if (lowerArg != QLatin1String(u.name)) continue;
            updateSwitch = true;
            cl.updateTool = cl.updateTool || u.tool;
            // The index moves only for a switch that takes a value. With "--sign-manifest rel" it
            // goes from 0 to 1 and 1 < 2 passes; with the switch alone 1 >= 1 refuses.
            if (u.takesValue && ++i >= args.size()) return Status::refused(a + " needs a value");
        }
        if (updateSwitch) continue;

        QString sw;
        // "--" is tested before "-", or "--home" would become "-home". A plain word leaves sw
        // empty, and so does a lone "-", "--" or "/". A stray path such as "/srv/data" counts as a
        // switch and is refused.
        if (a.startsWith("--")) sw = a.mid(2);
        else if (a.startsWith('-') || a.startsWith('/')) sw = a.mid(1);
        const QString lower = sw.toLower();
        // "--name VALUE" or "--name=VALUE"; nothing when this is not the switch name.
        QString missing;
        // True means that the argument is this switch, even when its value is missing; the caller
        // must therefore look at missing before it uses the result. The next argument is taken as
        // it stands, also when it begins with "-".
        auto value = [&](const QString& name, QString* out, const char* what) {
            if (lower == name) {
                if (i + 1 < args.size()) *out = args[++i];
                else missing = a + " needs " + what;
                return true;
            }
            // The name is compared in lower case but the value is cut from sw, so its letter case
            // survives: "--HOME=/Srv/A" gives "/Srv/A". "--home=" is accepted with an empty value.
            if (lower.startsWith(name + "=")) {
                *out = sw.mid(name.size() + 1);
                return true;
            }
            return false;
        };
        // Kept apart from the chain below because it also has to set a flag. The || stops at the
        // first match, so one argument takes at most one value.
        const bool backup = value("backup", &cl.backupFile, "the name of the file to write");
        const bool valued = backup || value("home", &cl.home, "the program folder") ||
                            value("unit-dir", &cl.unitDir, "the folder of the unit") ||
                            value("user", &cl.user, "the account the service runs as");
        if (!missing.isEmpty()) return Status::refused(missing);
        if (valued) {
            cl.backup = cl.backup || backup;
            continue;
        }
        // A word taken as a value does not get here: in "--user install" the second word is the
        // account name and installs nothing.
        if (sw.isEmpty()) {
            // Plain words as the administrator types them: "zldrserver install".
            if (lowerArg == "install") cl.install = true;
            else if (lowerArg == "uninstall") cl.uninstall = true;
            else if (i == 0 && lowerArg == "reconfig") cl.reconfig = true;
            continue;
        }
        if (lower == "headless") cl.headless = true;
        else if (lower == "demo-data") cl.demoData = true;
        else if (lower == "check-database") cl.checkDatabase = true;
        else if (lower == "help" || lower == "h" || lower == "?") cl.help = true;
        else if (lower == "install") cl.install = true;
        else if (lower == "uninstall") cl.uninstall = true;
        else if (lower == "reconfig") cl.reconfig = true;
        else return Status::refused("unknown option " + a + " (--help lists the options)");
    }
    return cl;
}

// Nothing ties this text to the parser: a switch added to the table or to the chain above must be
// written here by hand.
QString UsageText() {
    return QStringLiteral(
        "Usage: zldrserver [options] [install | uninstall | reconfig]\n"
        "\n"
        "The Zeldar terminal server. Without arguments it serves terminals: as the service when\n"
        "systemd started its installed unit, else in the foreground (a tray icon when there is a\n"
        "display). Settings are read from INI/<name>.ini of the program folder at start.\n"
        "\n"
        "  install          write and enable the systemd unit of this server, then end\n"
        "  uninstall        disable and remove that unit, then end\n"
        "  reconfig         desktop mode even when the service is installed\n"
        "  --home DIR       program folder (default: the executable's folder)\n"
        "  --headless       no window and no tray icon\n"
        "  --unit-dir DIR   where install and uninstall put the unit; systemctl is not called\n"
        "  --user NAME      install: the account the service runs as (default: the owner of\n"
        "                   the program folder)\n"
        "  --backup FILE    copy the embedded database to FILE (safe while the server runs),\n"
        "                   then end\n"
        "  --demo-data      fill an empty embedded database with a small demo shop, then end\n"
        "  --check-database test the configured database without changing it: engine,\n"
        "                   collations, rights, what the schema worker would do, every\n"
        "                   statement compiled; exit status 0 all passed, 1 something\n"
        "                   failed, 2 no connection\n"
        "  --help           this text\n"
        "\n"
        "Updates (the update scripts run these; they take no \"-\" or \"/\" spelling):\n"
        "  --apply-update           install the files of updateFTP.load (run by updateFTP.sh)\n"
        "  --fetch-update           fetch and install the executable alone\n"
        "  --verify-update FILE     check FILE against the installed signed manifest; exit\n"
        "                           status 1 when it fails\n"
        "  --rollback-update        put the newest backup of Backup/ back\n"
        "  --update-keygen DIR      write DIR/update.key and DIR/update.pub, print the key\n"
        "  --sign-manifest DIR --version V --secret-key KEY\n"
        "                           sign the release in DIR: project.manifest and its\n"
        "                           signature, ProjectVersion/<name>.ver\n"
        "\n"
        "Switches may also be written with one \"-\" or with \"/\"; a value may follow after \"=\".\n"
        "An unknown switch, or settings the server cannot use (DRIVER, PORT), end it with\n"
        "exit status 2 and one line that names them.\n");
}

}  // namespace zldr
