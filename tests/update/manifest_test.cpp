#include "update/manifest.h"

#include <gtest/gtest.h>

using namespace zldr::update;

TEST(VersionOrder, DottedNumbersCompareNumericallyOtherTextsDoNotOrder) {
    struct Case { QByteArray a, b; int order; };
    const Case ordered[] = {
        {"2.0", "1.9", 1},        {"1.10", "1.9", 1},         {"2", "2.0.0", 0},
        {"2.0.1", "2.0", 1},      {" 3.0\r\n", "3.0", 0},     {"0.9", "1", -1},
        {"10.0", "9.99.99", 1},   {"1.0.0.1", "1.0.0.0", 1},  {"007", "7", 0},
        {"999999999999999999", "999999999999999998", 1},
    };
    for (const Case& c : ordered) {
        const auto a = ParseDottedVersion(c.a), b = ParseDottedVersion(c.b);
        ASSERT_TRUE(a && b) << c.a.toStdString() << " | " << c.b.toStdString();
        EXPECT_EQ(CompareVersions(*a, *b), c.order) << c.a.toStdString() << " | " << c.b.toStdString();
        EXPECT_EQ(CompareVersions(*b, *a), -c.order) << c.a.toStdString() << " | " << c.b.toStdString();
    }
    for (const QByteArray text : {"", "beta", "2.0-rc1", "2.0\nbuild 7", "2..0", ".2", "2.", "v2", "2 .0", "-1",
                                  "1.0000000000000000000"})
        EXPECT_FALSE(ParseDottedVersion(text)) << text.toStdString();
}

TEST(UpdateManifest, RoundTripsAndRefusesWhatItDoesNotName) {
    Manifest m;
    m.version = "2.0.1";
    m.files << ManifestEntry{"zldrserver", 48000000, QByteArray(32, '\x11')}
            << ManifestEntry{"data file.dat", 0, QByteArray(32, '\xfe')};
    const QByteArray text = RenderManifest(m);
    EXPECT_EQ(text, "zldr-update-manifest 1\nversion 2.0.1\n"
                    "file " + QByteArray(32, '\x11').toHex() + " 48000000 zldrserver\n"
                    "file " + QByteArray(32, '\xfe').toHex() + " 0 data file.dat\n");
    const zldr::Result<Manifest> back = ParseManifest(text);
    ASSERT_TRUE(back) << back.message().toStdString();
    EXPECT_EQ(back->version, "2.0.1");
    ASSERT_EQ(back->files.size(), 2);
    EXPECT_EQ(back->find("data file.dat")->sha256, QByteArray(32, '\xfe'));
    EXPECT_EQ(back->find("zldrserver")->size, 48000000);
    EXPECT_EQ(back->find("other"), nullptr);

    const QByteArray hash = QByteArray(32, '\xab').toHex();
    const QByteArray head = "zldr-update-manifest 1\nversion 2.0\n";
    struct Case { const char* what; QByteArray text; };
    const Case refused[] = {
        {"no final line break", head + "file " + hash + " 1 a"},
        {"another format", "zldr-update-manifest 2\nversion 2.0\nfile " + hash + " 1 a\n"},
        {"no version", "zldr-update-manifest 1\nfile " + hash + " 1 a\n"},
        {"version that does not order", "zldr-update-manifest 1\nversion 2.0-rc1\nfile " + hash + " 1 a\n"},
        {"no files", head},
        {"short hash", head + "file abcd 1 a\n"},
        {"upper-case hash", head + "file " + hash.toUpper() + " 1 a\n"},
        {"negative size", head + "file " + hash + " -1 a\n"},
        {"size with a sign", head + "file " + hash + " +1 a\n"},
        {"path", head + "file " + hash + " 1 ../a\n"},
        {"hidden name", head + "file " + hash + " 1 .a.new\n"},
        {"the manifest itself", head + "file " + hash + " 1 project.manifest\n"},
        {"a folder of the program", head + "file " + hash + " 1 Backup\n"},
        {"twice", head + "file " + hash + " 1 a\nfile " + hash + " 2 a\n"},
        {"CR LF", "zldr-update-manifest 1\r\nversion 2.0\r\nfile " + hash + " 1 a\r\n"},
    };
    for (const Case& c : refused) EXPECT_FALSE(ParseManifest(c.text)) << c.what;
}
