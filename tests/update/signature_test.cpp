#include "update/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

using namespace zldr::update;
using zldr::test::FileBytes;
using zldr::test::WriteFileBytes;

namespace {

// A release folder: project.file and the files it names.
QString releaseFolder(const QTemporaryDir& tmp, const QByteArray& list = "zldrserver\nlib.so\n") {
    const QString dir = tmp.path() + "/release";
    WriteFileBytes(dir + "/project.file", list);
    WriteFileBytes(dir + "/zldrserver", QByteArray(200000, 'z'));
    WriteFileBytes(dir + "/lib.so", "library");
    return dir;
}

}  // namespace

TEST(UpdateSignature, SignedReleaseVerifiesAndAnythingElseIsRejected) {
    QTemporaryDir tmp;
    const zldr::Result<QString> pub = GenerateUpdateKeys(tmp.path() + "/keys");
    ASSERT_TRUE(pub) << pub.message().toStdString();
    EXPECT_EQ(QFileInfo(tmp.path() + "/keys/update.key").permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A second key pair never replaces the first.
    EXPECT_FALSE(GenerateUpdateKeys(tmp.path() + "/keys"));
    const zldr::Result<QString> other = GenerateUpdateKeys(tmp.path() + "/other");
    ASSERT_TRUE(other);

    const QString dir = releaseFolder(tmp);
    const zldr::Result<Manifest> signedRelease = SignRelease(dir, "2.0.1", tmp.path() + "/keys/update.key");
    ASSERT_TRUE(signedRelease) << signedRelease.message().toStdString();
    EXPECT_EQ(signedRelease->files.size(), 2);
    // The version texts the start check compares come with it.
    EXPECT_EQ(FileBytes(dir + "/ProjectVersion/zldrserver.ver"), "2.0.1\n");
    EXPECT_EQ(FileBytes(dir + "/ProjectVersion/lib.so.ver"), "2.0.1\n");

    const QByteArray manifest = FileBytes(dir + "/project.manifest");
    const QByteArray sig = FileBytes(dir + "/project.manifest.sig");
    const zldr::Result<Manifest> opened = VerifyManifest(manifest, sig, *pub);
    ASSERT_TRUE(opened) << opened.message().toStdString();
    EXPECT_EQ(opened->version, "2.0.1");
    EXPECT_EQ(opened->find("lib.so")->size, 7);

    QByteArray newer = manifest;
    newer.replace("version 2.0.1", "version 9.0.0");  // a version text of one's own
    QByteArray renamed = manifest;
    renamed.replace(" lib.so\n", " lib2.so\n");
    struct Case { const char* what; QByteArray manifest, sig; QString key; };
    const Case rejected[] = {
        {"another key", manifest, sig, *other},
        {"version changed", newer, sig, *pub},
        {"file renamed", renamed, sig, *pub},
        {"no key", manifest, sig, ""},
        {"not a key", manifest, sig, "bm90IGEga2V5"},
        {"not a signature", manifest, "garbage", *pub},
    };
    for (const Case& c : rejected) EXPECT_FALSE(VerifyManifest(c.manifest, c.sig, c.key)) << c.what;

    // A file checks out under its own name with the bytes the manifest names.
    const zldr::Result<QString> good = VerifyFileAgainstManifest(dir + "/zldrserver", "zldrserver", dir, *pub);
    ASSERT_TRUE(good) << good.message().toStdString();
    EXPECT_EQ(*good, "2.0.1");
    EXPECT_FALSE(VerifyFileAgainstManifest(dir + "/zldrserver", "lib.so", dir, *pub));
    EXPECT_FALSE(VerifyFileAgainstManifest(dir + "/zldrserver", "not-listed", dir, *pub));
    EXPECT_FALSE(VerifyFileAgainstManifest(dir + "/zldrserver", "zldrserver", dir, *other));
    ASSERT_TRUE(WriteFileBytes(dir + "/zldrserver", QByteArray(200000, 'z') + "!"));  // changed after signing
    EXPECT_TRUE(VerifyFileAgainstManifest(dir + "/zldrserver", "zldrserver", dir, *pub).message().contains("not those"));
    EXPECT_FALSE(VerifyFileAgainstManifest(dir + "/zldrserver", "zldrserver", tmp.path(), *pub));  // no manifest there
}

TEST(UpdateSignature, ReleaseThatCannotBeSignedWritesNothing) {
    QTemporaryDir tmp;
    ASSERT_TRUE(GenerateUpdateKeys(tmp.path() + "/keys"));
    const QString key = tmp.path() + "/keys/update.key";
    struct Case { const char* what; QString version; QByteArray list; QString key; };
    const Case cases[] = {
        {"version with letters", "2.0-rc1", "zldrserver\n", key},
        {"empty version", "", "zldrserver\n", key},
        {"version with a blank", " 2.0", "zldrserver\n", key},
        {"listed file missing", "2.0", "zldrserver\nmissing\n", key},
        {"a path", "2.0", "../zldrserver\n", key},
        {"a reserved name", "2.0", "project.manifest\n", key},
        {"listed twice", "2.0", "zldrserver\nzldrserver\n", key},
        {"empty list", "2.0", "\n", key},
        {"the public key cannot sign", "2.0", "zldrserver\n", tmp.path() + "/keys/update.pub"},
        {"no key", "2.0", "zldrserver\n", tmp.path() + "/keys/none"},
    };
    for (const Case& c : cases) {
        QTemporaryDir release;
        const QString dir = releaseFolder(release, c.list);
        EXPECT_FALSE(SignRelease(dir, c.version, c.key)) << c.what;
        EXPECT_FALSE(QFile::exists(dir + "/project.manifest")) << c.what;
        EXPECT_FALSE(QFile::exists(dir + "/project.manifest.sig")) << c.what;
        EXPECT_FALSE(QFile::exists(dir + "/ProjectVersion")) << c.what;
    }
}
