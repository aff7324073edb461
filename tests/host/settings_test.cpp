/*
 * Checks how settings, secrets and connection data are stored and read back, each test in a
 * temporary folder. ReadSetting and WriteSetting work on an INI file given by path, while the
 * machine key file, the program folder and the current connection are process-wide values set by
 * SetMachineKeyFile, InitPaths and SetConnectionParameters. Those calls must come before the
 * functions that depend on them, and what they set stays in place after the call.
 */
#include "host/connection_params.h"
#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zldr;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(Settings, OneValueAtATime) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/INI/x.ini";
    EXPECT_EQ(ReadSetting(file, "fmMain", "PORT", "6001"), "6001");  // no file: the default
    ASSERT_TRUE(WriteSetting(file, "fmMain", "PORT", "7001"));       // creates file and section
    ASSERT_TRUE(WriteSetting(file, "updateFTP", "Dir", "6162"));
    ASSERT_TRUE(WriteSetting(file, "fmMain", "USER", "SA"));
    ASSERT_TRUE(WriteSetting(file, "fmMain", "PORT", "7002"));       // replaced in place
    EXPECT_EQ(ReadSetting(file, "fmMain", "PORT"), "7002");
    EXPECT_EQ(ReadSetting(file, "FMMAIN", "port"), "7002");           // INI names ignore case
    EXPECT_EQ(ReadSetting(file, "fmMain", "USER"), "SA");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Dir"), "6162");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "PORT", "none"), "none");  // key of another section
    // USER was added last but joins its own section ahead of the blank line, and PORT keeps its
    // place after the second write. Lines end in \r\n.
    EXPECT_EQ(readAll(file), "[fmMain]\r\nPORT=7002\r\nUSER=SA\r\n\r\n[updateFTP]\r\nDir=6162\r\n");
}

// Settings files hold passwords: one the program creates is its owner's only; one given
// another mode by hand keeps it.
TEST(Settings, NewFileIsForItsOwnerOnly) {
    QTemporaryDir dir;
    // Gives the permission bits, or -1 when stat fails, so a missing file cannot match an expected
    // mode.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString created = dir.path() + "/INI/new.ini";
    ASSERT_TRUE(WriteSetting(created, "fmMain", "PASSWORD", "x"));
    EXPECT_EQ(mode(created), 0600);
    ASSERT_TRUE(WriteSetting(created, "fmMain", "USER", "y"));
    EXPECT_EQ(mode(created), 0600);

    const QString byHand = dir.path() + "/hand.ini";
    QFile f(byHand);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::setPermissions(byHand, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(WriteSetting(byHand, "fmMain", "PORT", "6001"));
    EXPECT_EQ(mode(byHand), 0640);
}

TEST(Settings, HandWrittenFile) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/a.ini";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Spaces around a name and its value are dropped, and so are the quotes around a value. HOST
    // of [other] must not replace the one in [fmMain].
    f.write("; comment\n[fmMain]\n  HOST = db.local  \nPORT=\nDATABASE=\"TSD DEPOT\"\n[other]\nHOST=x\n");
    f.close();
    EXPECT_EQ(ReadSetting(file, "fmMain", "HOST"), "db.local");
    EXPECT_EQ(ReadSetting(file, "fmMain", "PORT", "6001"), "");  // present but empty
    EXPECT_EQ(ReadSetting(file, "fmMain", "DATABASE"), "TSD DEPOT");
}

TEST(Protect, RoundTripAndPlainValues) {
    QTemporaryDir dir;
    SetMachineKeyFile(dir.path() + "/INI/machine.key");
    const QString stored = ProtectSecret("pa;ss Пароль");
    EXPECT_TRUE(IsProtected(stored));
    EXPECT_FALSE(stored.contains("pa;ss"));
    bool ok = false;
    EXPECT_EQ(UnprotectSecret(stored, &ok), "pa;ss Пароль");
    EXPECT_TRUE(ok);
    EXPECT_NE(ProtectSecret("x"), ProtectSecret("x"));  // fresh nonce each time

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(MachineKeyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    EXPECT_EQ(UnprotectSecret("plain secret", &ok), "plain secret");  // older plain value
    EXPECT_TRUE(ok);
    // A secret that cannot be opened gives an empty text, so a caller has to look at ok to tell it
    // from an empty secret.
    EXPECT_EQ(UnprotectSecret("ZPROT1:AAAA", &ok), "");  // damaged
    EXPECT_FALSE(ok);

    // Another machine's key cannot open it.
    SetMachineKeyFile(dir.path() + "/other.key");
    EXPECT_EQ(UnprotectSecret(stored, &ok), "");
    EXPECT_FALSE(ok);
}

TEST(ConnectionParameters, StringsAndAtomicPair) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    const ConnectionParameters p{"SA", "se;cret}", " TSD_DEPOT ", "db1"};
    EXPECT_EQ(BuildOleDbConnectionString(p),
              "Provider=SQLOLEDB.1;Password=se;cret};Persist Security Info=True;User ID=SA;"
              "Initial Catalog=TSD_DEPOT;Data Source=db1");

    auto info = BuildConnectionInfo(p);
    EXPECT_EQ(info.engine, db::Engine::Sqlite);
    EXPECT_EQ(info.sqliteFile, dir.path() + "/DB/TSD_DEPOT.sqlite");
    // The name is trimmed for the file and the catalogue but kept here as it was entered.
    EXPECT_EQ(info.databaseName, " TSD_DEPOT ");

    // A database name cannot walk out of the DB folder.
    EXPECT_EQ(BuildConnectionInfo({"SA", "", "../../etc/x", "h"}).sqliteFile,
              dir.path() + "/DB/_.._etc_x.sqlite");

    // The engine is read from the settings on each build, so the same p now gives the ODBC form.
    // There the password stands in braces with its own } doubled: se;cret} becomes {se;cret}}}.
    ASSERT_TRUE(WriteMainSetting("DRIVER", "MSSQL"));
    info = BuildConnectionInfo(p);
    EXPECT_EQ(info.engine, db::Engine::Mssql);
    // The password cannot add attributes of its own.
    EXPECT_EQ(info.odbcString,
              "DRIVER={FreeTDS};SERVER=db1;DATABASE=TSD_DEPOT;UID=SA;PWD={se;cret}}};"
              "TDS_Version=7.4;ClientCharset=UTF-8");

    SetConnectionParameters(p);
    EXPECT_EQ(DatabaseName(), " TSD_DEPOT ");
    EXPECT_EQ(CurrentConnection()->databaseName, " TSD_DEPOT ");
}
