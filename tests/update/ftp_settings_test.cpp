#include "update/ftp_settings.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zldr;
using namespace zldr::update;

TEST(HexText, EncodesAndDecodes) {
    struct Case { QString text, hex; };
    const Case roundTrips[] = {
        {"ab", "6162"}, {"admin", "61646D696E"}, {"", ""}, {"upd/v 2", "7570642F762032"},
        {QString::fromUtf8("é"), "E9"},                  // up to 255: the code itself
        {QString::fromUtf8("обн"), "D0BED0B1D0BD"},       // above 255: UTF-8 bytes
    };
    for (const Case& c : roundTrips) {
        EXPECT_EQ(EncodeHexText(c.text), c.hex) << c.text.toStdString();
        EXPECT_EQ(DecodeHexText(c.hex), c.text) << c.hex.toStdString();
    }
    // Decoding as the stored form allows: unknown characters count as 0, a last odd one is ignored.
    EXPECT_EQ(DecodeHexText("616"), "a");
    EXPECT_EQ(DecodeHexText("6g62"), QString("`b"));  // 'g' counts as 0: 0x60
    EXPECT_EQ(DecodeHexText("6a"), QString("`"));     // lower case is not a hex digit here
}

TEST(FtpSettingsFile, StoredFormsAndCompleteness) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    SetMachineKeyFile(dir.path() + "/INI/machine.key");

    EXPECT_FALSE(ReadFtpSettings().complete());
    EXPECT_TRUE(ReadFtpSettings().passive);  // Pasv defaults to "1"
    EXPECT_EQ(ReadFtpSettings().port, "21");

    ASSERT_TRUE(SaveFtpServer("  ftp.shop.local "));
    ASSERT_TRUE(SaveFtpLogin(" ab "));
    ASSERT_TRUE(SaveFtpPassword(" pa ss "));
    EXPECT_FALSE(ReadFtpSettings().complete());  // no folder yet
    ASSERT_TRUE(SaveFtpDir(" upd "));
    ASSERT_TRUE(SaveFtpPasv(false));
    EXPECT_FALSE(SaveFtpPort("2x"));
    ASSERT_TRUE(SaveFtpPort("2121"));

    const QString file = FtpSettingsFile();
    EXPECT_EQ(ReadSetting(file, "updateFTP", "FtpServer"), "ftp.shop.local");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Login"), "6162");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Dir"), "757064");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Pasv"), "0");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Port"), "2121");
    const QString stored = ReadSetting(file, "updateFTP", "Passwd");
    EXPECT_TRUE(IsProtected(stored));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("pa ss"));

    FtpSettings s = ReadFtpSettings();
    EXPECT_TRUE(s.complete());
    EXPECT_EQ(s.login, "ab");
    EXPECT_EQ(s.password, "pa ss");
    EXPECT_EQ(s.dir, "upd");
    EXPECT_FALSE(s.passive);
    EXPECT_EQ(s.portNumber(), 2121);

    // An older file with the password in hex text form still reads.
    EXPECT_TRUE(WriteSetting(file, "updateFTP", "Passwd", "71").isOk());
    EXPECT_EQ(ReadFtpSettings().password, "q");
    EXPECT_TRUE(WriteSetting(file, "updateFTP", "Login", "61646D696E").isOk());
    EXPECT_EQ(ReadFtpSettings().login, "admin");
}

namespace {

QFileDevice::Permissions ownerOnly() { return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser; }

bool chmodFile(const QString& path, int mode) { return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0; }

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

// A password of an older installation in hex text form, in a file readable by everyone:
// rewritten protected, the file made 0600, the password itself unchanged.
TEST(FtpSettingsFile, LegacyHexPasswordIsStoredProtectedAndTheFileMadePrivate) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    SetMachineKeyFile(dir.path() + "/INI/machine.key");
    const QString file = FtpSettingsFile();
    ASSERT_TRUE(WriteSetting(file, "updateFTP", "FtpServer", "ftp1"));
    ASSERT_TRUE(WriteSetting(file, "updateFTP", "Passwd", EncodeHexText("s3cr3t")));
    ASSERT_TRUE(chmodFile(file, 0644));

    const zldr::Result<bool> rewritten = ProtectLegacyFtpPassword();
    ASSERT_TRUE(rewritten) << rewritten.message().toStdString();
    EXPECT_TRUE(*rewritten);
    EXPECT_TRUE(IsProtected(ReadSetting(file, "updateFTP", "Passwd")));
    EXPECT_EQ(ReadFtpSettings().password, "s3cr3t");
    EXPECT_EQ(ReadSetting(file, "updateFTP", "FtpServer"), "ftp1");
    EXPECT_EQ(QFileInfo(file).permissions(), ownerOnly());
    EXPECT_EQ(modeOf(file), 0600);
    // Once only: an already protected value stays as it is.
    const QString stored = ReadSetting(file, "updateFTP", "Passwd");
    EXPECT_FALSE(ProtectLegacyFtpPassword().valueOr(true));
    EXPECT_EQ(ReadSetting(file, "updateFTP", "Passwd"), stored);

    // Any write to a file that holds a protected secret makes it private again.
    ASSERT_TRUE(chmodFile(file, 0644));
    ASSERT_TRUE(SaveFtpServer("ftp2"));
    EXPECT_EQ(modeOf(file), 0600);
    ASSERT_TRUE(chmodFile(file, 0644));
    ASSERT_TRUE(SaveFtpPassword("other"));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(ReadFtpSettings().password, "other");

    // No password at all: nothing to do.
    QTemporaryDir empty;
    InitPaths(empty.path(), "zldrserver");
    EXPECT_FALSE(ProtectLegacyFtpPassword().valueOr(true));
    EXPECT_FALSE(QFile::exists(FtpSettingsFile()));
}

// The machine key is used only while no one but its owner can change it and no one
// outside its group can read it; a refused key opens nothing and protects nothing.
TEST(FtpSettingsFile, MachineKeyOthersCouldUseIsRefused) {
    QTemporaryDir dir;
    InitPaths(dir.path(), "zldrserver");
    const QString key = dir.path() + "/INI/machine.key";
    SetMachineKeyFile(key);
    ASSERT_TRUE(SaveFtpPassword("pw"));
    EXPECT_EQ(modeOf(key), 0600);  // created for its owner only

    struct Case { int mode; bool usable; };
    const Case cases[] = {{0600, true}, {0400, true}, {0640, true}, {0644, false}, {0660, false},
                          {0604, false}, {0602, false}, {0666, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(chmodFile(key, c.mode));
        const FtpSettings s = ReadFtpSettings();
        EXPECT_EQ(s.passwordStatus.isOk(), c.usable) << std::oct << c.mode;
        EXPECT_EQ(s.password, c.usable ? "pw" : "") << std::oct << c.mode;
        const zldr::Status saved = SaveFtpPassword("pw");
        EXPECT_EQ(saved.isOk(), c.usable) << std::oct << c.mode;
        if (!c.usable) {
            EXPECT_TRUE(s.passwordStatus.message().contains("other users")) << s.passwordStatus.message().toStdString();
            EXPECT_TRUE(saved.message().contains(key)) << saved.message().toStdString();
        }
    }
    // Made private again, the key opens the password it protected.
    ASSERT_TRUE(chmodFile(key, 0600));
    EXPECT_EQ(ReadFtpSettings().password, "pw");
}
