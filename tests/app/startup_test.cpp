#include "app/startup.h"
#include "host/systemd_unit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;

TEST(CommandLine, Switches) {
    struct Case {
        QStringList args;
        bool install, uninstall, reconfig, headless;
        QString home;
    };
    const Case cases[] = {
        {{"/install"}, true, false, false, false, ""},
        {{"-UNINSTALL"}, false, true, false, false, ""},
        {{"--install"}, true, false, false, false, ""},
        {{"ReConfig"}, false, false, true, false, ""},          // plain first argument
        {{"x", "reconfig"}, false, false, false, false, ""},    // plain, but not first
        {{"x", "/RECONFIG"}, false, false, true, false, ""},     // a switch anywhere
        {{"install"}, false, false, false, false, ""},           // plain install is ignored
        {{"--home", "/srv/z", "--headless"}, false, false, false, true, "/srv/z"},
        {{"--home=/srv/install"}, false, false, false, false, "/srv/install"},
        {{"--home", "install"}, false, false, false, false, "install"},  // a value, not a switch
        {{"whatever", "-x"}, false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(cl.install, c.install) << what;
        EXPECT_EQ(cl.uninstall, c.uninstall) << what;
        EXPECT_EQ(cl.reconfig, c.reconfig) << what;
        EXPECT_EQ(cl.headless, c.headless) << what;
        EXPECT_EQ(cl.home, c.home) << what;
    }
}

TEST(SystemdUnit, InstallAndUninstallInAGivenDirectory) {
    QTemporaryDir dir;
    const UnitLocation where = ResolveUnitLocation(dir.path());
    EXPECT_FALSE(where.runSystemctl);  // an overridden directory never touches systemd
    const QString name = "ServiceZLDRServer_TSD_DEPOT_6001";
    EXPECT_FALSE(UnitInstalled(where, name));
    EXPECT_EQ(InstallUnit(where, name, "/opt/zldr 1/zldrserver", "/opt/zldr 1/"), "");
    EXPECT_TRUE(UnitInstalled(where, name));

    QFile f(dir.path() + "/ServiceZLDRServer_TSD_DEPOT_6001.service");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("ExecStart=\"/opt/zldr 1/zldrserver\" --home \"/opt/zldr 1/\"\n"));
    EXPECT_TRUE(text.contains("KillSignal=SIGTERM"));

    EXPECT_EQ(UninstallUnit(where, name), "");
    EXPECT_FALSE(UnitInstalled(where, name));
    EXPECT_NE(UninstallUnit(where, name), "");  // nothing left to remove: an error text
}

TEST(SystemdUnit, NamesAndSpecifiers) {
    EXPECT_EQ(UnitNameFor("ServiceZLDRServer_СКЛАД_6001"),
              "ServiceZLDRServer_\\xd0\\xa1\\xd0\\x9a\\xd0\\x9b\\xd0\\x90\\xd0\\x94_6001.service");
    EXPECT_EQ(UnitNameFor("ServiceZLDRServer_A B"), "ServiceZLDRServer_A\\x20B.service");
    // A '%' in a path must not become a systemd specifier.
    EXPECT_TRUE(UnitFileText("S", "/srv/100%/z", "/srv/100%/")
                    .contains("ExecStart=\"/srv/100%%/z\" --home \"/srv/100%%/\""));
}
