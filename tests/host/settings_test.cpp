#include "host/connection_params.h"
#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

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

// Settings files hold passwords: one the program creates is its owner's only, and so is
// any file it writes that holds a protected secret, whatever mode it had; another file
// given a mode by hand keeps it.
TEST(Settings, FilesWithASecretAreForTheirOwnerOnly) {
    QTemporaryDir dir;
    SetMachineKeyFile(dir.path() + "/INI/machine.key");
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    auto byHand = [&](const QString& name, int perms) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[fmMain]\r\nPORT=6001\r\n");
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(perms)), 0);
        return path;
    };
    const QString secret = ProtectSecret("pw");
    const struct {
        QString file;
        QString key, value;
        int mode;
    } cases[] = {
        {dir.path() + "/INI/new.ini", "USER", "y", 0600},        // created by the program
        {byHand("plain.ini", 0640), "HOST", "db1", 0640},         // no secret: its mode stays
        {byHand("old.ini", 0644), "PASSWORD", secret, 0600},      // a secret into a 0644 file
        {byHand("ftp.ini", 0644), "Passwd", secret, 0600},        // any key, any section
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteSetting(c.file, c.key == "Passwd" ? "updateFTP" : "fmMain", c.key, c.value)) << c.file.toStdString();
        EXPECT_EQ(mode(c.file), c.mode) << c.file.toStdString();
        EXPECT_EQ(ReadSetting(c.file, c.key == "Passwd" ? "updateFTP" : "fmMain", c.key), c.value);
    }
    // Once it holds one, every later write keeps it so.
    const QString old = dir.path() + "/old.ini";
    ASSERT_TRUE(::chmod(QFile::encodeName(old).constData(), 0644) == 0);
    ASSERT_TRUE(WriteSetting(old, "fmMain", "PORT", "6002"));
    EXPECT_EQ(mode(old), 0600);
}

TEST(Settings, AWriteThatFailsSaysWhy) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/zldrserver.ini";
    ASSERT_TRUE(QDir().mkpath(file));  // a folder where the file belongs
    const Status written = WriteSetting(file, "fmMain", "PORT", "6001");
    ASSERT_FALSE(written.isOk());
    EXPECT_EQ(written.kind(), ErrorKind::Io);
    EXPECT_TRUE(written.message().startsWith("cannot write " + file + ": ")) << written.message().toStdString();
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

    db::ConnectionInfo info = BuildConnectionInfo(p);
    EXPECT_EQ(info.engine, db::Engine::Sqlite);
    EXPECT_EQ(info.sqliteFile, dir.path() + "/DB/TSD_DEPOT.sqlite");
    EXPECT_EQ(info.databaseName, " TSD_DEPOT ");

    // A database name cannot walk out of the DB folder.
    EXPECT_EQ(BuildConnectionInfo({"SA", "", "../../etc/x", "h"}).sqliteFile,
              dir.path() + "/DB/_.._etc_x.sqlite");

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

// DRIVER names the engine; a value that names none is refused with the file it stands in,
// never taken for the embedded database.
TEST(ConnectionParameters, DriverNamesTheEngineOrIsRefused) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    const struct {
        QString driver;
        std::optional<db::Engine> engine;
    } cases[] = {
        {"SQLITE", db::Engine::Sqlite}, {"sqlite", db::Engine::Sqlite}, {"", db::Engine::Sqlite},
        {" MSSQL ", db::Engine::Mssql}, {"MsSql", db::Engine::Mssql},   {"MYSQL", std::nullopt},
        {"MSQL", std::nullopt},         {"SQLITE3", std::nullopt},      {"ODBC", std::nullopt},
    };
    for (const auto& c : cases) {
        const Result<db::Engine> engine = EngineForDriver(c.driver);
        ASSERT_EQ(engine.isOk(), c.engine.has_value()) << c.driver.toStdString();
        if (c.engine) EXPECT_EQ(*engine, *c.engine);
        else EXPECT_EQ(engine.message(), "DRIVER=" + c.driver + " in " + dir.path() + "/INI/zldrserver.ini is not SQLITE or MSSQL");
    }
    EXPECT_EQ(*DriverSetting(), db::Engine::Sqlite);  // absent
    ASSERT_TRUE(WriteMainSetting("DRIVER", "MYSQL"));
    EXPECT_FALSE(DriverSetting().isOk());
}
