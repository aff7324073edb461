/*
 * Tests how secrets are protected with a key kept in a machine key file. Each test points
 * SetMachineKeyFile at a file in its own temporary folder, protects a text, then changes the key
 * file or its mode and tries to open the stored form again. Refusals are checked both in the
 * returned Result and in the log lines caught by a sink.
 */
#include "host/protect.h"

#include "host/notices.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zldr;

namespace {

// Installed for exactly its own lifetime, so no notice reaches a destroyed object. Notices sent
// from the installing thread are written at once, so these tests need no event loop.
class CapturedLog : public NoticeSink {
public:
    CapturedLog() { InstallNoticeSink(this); }
    ~CapturedLog() override { InstallNoticeSink(nullptr); }
    void writeLog(const QStringList& texts) override { lines << texts; }
    void databaseState(const QString&) override {}
    QStringList lines;
};

bool chmodFile(const QString& path, int mode) { return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0; }

}  // namespace

TEST(ProtectedSecret, OpensOnlyUnderItsOwnKey) {
    QTemporaryDir dir;
    // The file does not exist yet; protecting the first secret succeeds all the same.
    SetMachineKeyFile(dir.path() + "/a.key");
    const Result<QString> stored = ProtectedForm("pa ss");
    ASSERT_TRUE(stored) << stored.message().toStdString();
    EXPECT_TRUE(IsProtected(*stored));
    EXPECT_FALSE(stored->contains("pa ss"));
    EXPECT_NE(ProtectedForm("pa ss").valueOr({}), *stored);  // a nonce of its own each time
    EXPECT_EQ(OpenStoredSecret(*stored).valueOr({}), "pa ss");
    EXPECT_EQ(OpenStoredSecret("plain").valueOr({}), "plain");  // not protected: the secret itself

    SetMachineKeyFile(dir.path() + "/b.key");  // another machine
    EXPECT_FALSE(OpenStoredSecret(*stored));
    // Starts as true so that the check below proves UnprotectSecret cleared it.
    bool ok = true;
    EXPECT_EQ(UnprotectSecret(*stored, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(OpenStoredSecret("ZPROT1:c2hvcnQ="));  // damaged

    ASSERT_TRUE(test::WriteFileBytes(dir.path() + "/short.key", "too short"));
    // With mode 0600 the refusal comes from the nine-byte content, not from the permissions.
    ASSERT_TRUE(chmodFile(dir.path() + "/short.key", 0600));
    SetMachineKeyFile(dir.path() + "/short.key");
    EXPECT_FALSE(ProtectedForm("x"));
    // ProtectSecret throws where ProtectedForm returns a failed Result.
    EXPECT_THROW(ProtectSecret("x"), Error);
}

// A key others could read or change is refused, with one log line per key and mode that
// says which file, its mode and what to do.
TEST(ProtectedSecret, KeyOthersCouldUseIsRefusedWithOneLogLine) {
    QTemporaryDir dir;
    const QString key = dir.path() + "/machine.key";
    SetMachineKeyFile(key);
    const Result<QString> stored = ProtectedForm("pw");
    ASSERT_TRUE(stored);

    // Created after the key is in use, so it catches only what the mode changes below cause.
    CapturedLog log;
    ASSERT_TRUE(chmodFile(key, 0644));
    // Three rounds of opening and protecting make six refusals, yet only one line is logged for
    // this key and mode.
    for (int i = 0; i < 3; ++i) {
        const Result<QString> opened = OpenStoredSecret(*stored);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.status().kind(), ErrorKind::Refused);
        EXPECT_TRUE(opened.message().contains(key + " can be used by other users (mode 0644)")) << opened.message().toStdString();
        EXPECT_FALSE(ProtectedForm("new"));
    }
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines[0].contains(key) && log.lines[0].contains("0644") && log.lines[0].contains("chmod 600"))
        << log.lines[0].toStdString();
    // A new mode is logged afresh, which brings the count to two. Group write is refused, while
    // the group read of 0640 below is accepted and logs nothing.
    ASSERT_TRUE(chmodFile(key, 0660));
    EXPECT_FALSE(OpenStoredSecret(*stored));
    EXPECT_EQ(log.lines.size(), 2);

    ASSERT_TRUE(chmodFile(key, 0640));  // a group shared by the service account and the desktop user
    EXPECT_EQ(OpenStoredSecret(*stored).valueOr({}), "pw");
    EXPECT_EQ(log.lines.size(), 2);
}
