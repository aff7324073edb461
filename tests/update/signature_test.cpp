/*
 * Takes one file through key generation, signing and verification, then changes one condition
 * after another and expects a rejection. Signing and verifying return an empty string on success
 * and an error text otherwise, while key generation returns the public key and is empty on
 * failure. The steps share the file and its .sig, so the key and name checks must run before the
 * content is changed.
 */
#include "update/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

using namespace zldr::update;

TEST(UpdateSignature, SignedFilesVerifyAndAnythingElseIsRejected) {
    QTemporaryDir dir;
    QString error;
    const QString pub = GenerateUpdateKeys(dir.path() + "/keys", &error);
    ASSERT_FALSE(pub.isEmpty()) << error.toStdString();
    // For a file owned by the current user Qt reports owner and user bits alike, so mode 0600
    // reads as these four flags. Any group or other bit breaks the equality.
    EXPECT_EQ(QFileInfo(dir.path() + "/keys/update.key").permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A second key pair never replaces the first.
    EXPECT_TRUE(GenerateUpdateKeys(dir.path() + "/keys", &error).isEmpty());
    const QString other = GenerateUpdateKeys(dir.path() + "/other", &error);

    const QString file = dir.path() + "/zldrserver";
    ASSERT_TRUE(zldr::test::WriteFileBytes(file, QByteArray(200000, 'z')));
    EXPECT_TRUE(VerifyUpdateFile(file, pub).contains("no signature"));
    ASSERT_EQ(SignUpdateFile(file, dir.path() + "/keys/update.key"), "");
    EXPECT_EQ(VerifyUpdateFile(file, pub), "");

    EXPECT_NE(VerifyUpdateFile(file, other), "");                        // another key
    // The signature is bound to the file name as well as the content: the same bytes pass as
    // zldrserver but not as ZLDRS_start.sh.
    EXPECT_NE(VerifyUpdateFile(file, pub, "ZLDRS_start.sh"), "");        // published under another name
    EXPECT_TRUE(VerifyUpdateFile(file, "").contains("UpdatePublicKey")); // no key at all
    EXPECT_NE(VerifyUpdateFile(file, "bm90IGEga2V5"), "");               // not a key
    // One byte more, 200001 in all, while the .sig beside the file still belongs to the old
    // content.
    ASSERT_TRUE(zldr::test::WriteFileBytes(file, QByteArray(200000, 'z') + "!"));                      // changed after signing
    EXPECT_TRUE(VerifyUpdateFile(file, pub).contains("does not match"));
    ASSERT_TRUE(zldr::test::WriteFileBytes(file + ".sig", "garbage"));
    EXPECT_NE(VerifyUpdateFile(file, pub), "");

    EXPECT_NE(SignUpdateFile(file, dir.path() + "/keys/update.pub"), "");  // the public key cannot sign
    EXPECT_NE(SignUpdateFile(dir.path() + "/missing", dir.path() + "/keys/update.key"), "");
}
