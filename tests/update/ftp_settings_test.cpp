#include "update/ftp_settings.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    WriteSetting(file, "updateFTP", "Passwd", "71");
    EXPECT_EQ(ReadFtpSettings().password, "q");
    WriteSetting(file, "updateFTP", "Login", "61646D696E");
    EXPECT_EQ(ReadFtpSettings().login, "admin");
}
