// Units the package ships beside the ones install writes.
#include "host/systemd_unit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;

namespace {

const QString kName = "ServiceZLDRServer_TSD_DEPOT_6001";

}  // namespace

// The package's unit counts as installed (the process then runs as the service), and
// uninstall leaves it to the package instead of saying nothing is installed.
TEST(PackageUnit, CountsAsInstalledAndGoesOnlyWithThePackage) {
    QTemporaryDir dir;
    const UnitLocation where{dir.path() + "/etc", false, {dir.path() + "/lib"}};
    EXPECT_FALSE(UnitInstalled(where, kName));
    const Result<QString> shipped =
        WriteUnitFile(dir.path() + "/lib", kName, "/usr/bin/zldrserver", "/var/lib/zldrserver/", {"zldr", 6001});
    ASSERT_TRUE(shipped.isOk()) << shipped.message().toStdString();
    EXPECT_EQ(shipped.value(), dir.path() + "/lib/" + kName + ".service");
    EXPECT_TRUE(UnitInstalled(where, kName));

    const Status refused = UninstallUnit(where, kName);
    EXPECT_FALSE(refused.isOk());
    EXPECT_EQ(refused.kind(), ErrorKind::Refused);
    EXPECT_TRUE(refused.message().contains("belongs to the zldrserver package")) << refused.message().toStdString();
    EXPECT_TRUE(QFile::exists(shipped.value()));

    // An administrator's own unit of that name comes first and is the one removed.
    ASSERT_TRUE(InstallUnit(where, kName, "/usr/bin/zldrserver", "/var/lib/zldrserver/").isOk());
    EXPECT_TRUE(UninstallUnit(where, kName).isOk());
    EXPECT_FALSE(QFile::exists(where.directory + "/" + kName + ".service"));
    EXPECT_TRUE(QFile::exists(shipped.value()));
}

// The package build writes the unit for an account of the target machine; install needs
// the account to exist here.
TEST(PackageUnit, WritingForAnotherMachineNeedsNoAccountHere) {
    QTemporaryDir dir;
    const UnitOptions options{"no-such-user-zldr", 6001};
    const Result<QString> written = WriteUnitFile(dir.path(), kName, "/usr/bin/zldrserver", "/var/lib/zldrserver/", options);
    ASSERT_TRUE(written.isOk()) << written.message().toStdString();
    QFile f(written.value());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), UnitFileText(kName, "/usr/bin/zldrserver", "/var/lib/zldrserver/", options));
    EXPECT_EQ(f.permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::ReadOther);

    const Status installed = InstallUnit({dir.path() + "/etc", false, {}}, kName, "/usr/bin/zldrserver",
                                         "/var/lib/zldrserver/", options);
    EXPECT_EQ(installed.kind(), ErrorKind::Refused);
    EXPECT_TRUE(installed.message().contains("no such user"));
}

TEST(PackageUnit, DefaultLocationAlsoLooksWherePackagesPutUnits) {
    qunsetenv("ZLDR_SYSTEMD_UNIT_DIR");
    const UnitLocation where = ResolveUnitLocation({});
    EXPECT_EQ(where.directory, "/etc/systemd/system");
    EXPECT_TRUE(where.runSystemctl);
    EXPECT_TRUE(where.packageDirectories.contains("/lib/systemd/system"));
    EXPECT_TRUE(ResolveUnitLocation("/tmp/u").packageDirectories.isEmpty());  // tests, packaging: that folder only
}
