#include "host/service_name.h"
#include "host/paths.h"

#include <gtest/gtest.h>

using namespace zldr;

TEST(ServiceName, Rule) {
    struct Case { QString database, port, expected; };
    const QString sixty(60, QChar('D'));
    const Case cases[] = {
        {"TSD_DEPOT", "6001", "ServiceZLDRServer_TSD_DEPOT_6001"},
        {"", "6001", "ServiceZLDRServer_6001"},
        {"TSD_DEPOT", "", "ServiceZLDRServer_TSD_DEPOT"},
        {"", "", "ServiceZLDRServer"},
        {"my-db:1", "6001", "ServiceZLDRServer_MY_DB_1_6001"},
        {"a\\b/c+d", "7", "ServiceZLDRServer_A_B_C_D_7"},
        {"склад", "6001", "ServiceZLDRServer_СКЛАД_6001"},
        // Cut so that the whole name is exactly 63 characters.
        {sixty, "6001", "ServiceZLDRServer_" + QString(63 - 18 - 5, QChar('D')) + "_6001"},
        // The database part alone is never cut when the port is empty, but the name still fits.
        {sixty, "", ("ServiceZLDRServer_" + sixty).left(63)},
    };
    for (const Case& c : cases) {
        const QString name = ServiceNameFor(c.database, c.port);
        EXPECT_EQ(name, c.expected) << c.database.toStdString() << " / " << c.port.toStdString();
        EXPECT_LE(name.size(), 63);
    }
    EXPECT_EQ(ServiceNameFor(sixty, "6001").size(), 63);
    // A port too long to fit even with no database part.
    EXPECT_EQ(ServiceNameFor("DB", QString(50, QChar('9'))).size(), 63);
}

TEST(Paths, BaseNameAndSettingsFile) {
    EXPECT_EQ(BaseNameOf("zldrServer.exe"), "zldrServer");
    EXPECT_EQ(BaseNameOf("zldrserver"), "zldrserver");
    InitPaths("/srv/zldr", "zldrServer.exe");
    EXPECT_EQ(ProgramFolder(), "/srv/zldr/");
    EXPECT_EQ(SettingsFile(), "/srv/zldr/INI/zldrServer.ini");
    EXPECT_EQ(LogFolder(), "/srv/zldr/LOG/");
    EXPECT_EQ(FtpSettingsFile(), "/srv/zldr/INI/updateFTP.ini");
}
