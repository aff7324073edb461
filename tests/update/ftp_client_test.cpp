/*
 * Runs the FTP client against a small server inside the test process and checks results, error
 * texts and the commands that the server recorded. Each server is started before its port is read
 * into the connection options, and a client must connect before it can list, fetch or change
 * folder. Failed calls return false and leave their reason in errorText(). A second kind of
 * server, which never answers, shows how a waiting call is brought to an end.
 */
#include "update/ftp_client.h"

#include "support/ftp_server.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace zldr::update;
using zldr::test::FtpServer;
using zldr::test::SilentServer;

namespace {

// Call it after start(), since the port is read here. The deadline and the waiting callback stay
// as FtpOptions sets them.
FtpOptions optionsFor(const FtpServer& server, bool passive = true) {
    FtpOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.user = server.user();
    o.password = server.password();
    o.passive = passive;
    return o;
}

}  // namespace

// Listing and fetching in both data connection modes: PASV or PORT, never EPSV/EPRT.
TEST(FtpClient, ListsAndFetchesPassiveAndActive) {
    FtpServer server;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. CR LF and 0xFF would show any line-end or character conversion on the way.
    server.put("upd dir/a.bin", QByteArray("\x00\x01\r\n\xff", 5));
    server.put("upd dir/b.txt", "line\n");
    ASSERT_TRUE(server.start());
    QTemporaryDir local;
    for (const bool passive : {true, false}) {
        FtpClient ftp;
        ASSERT_TRUE(ftp.connect(optionsFor(server, passive))) << ftp.errorText().toStdString();
        EXPECT_TRUE(ftp.connected());
        QStringList names;
        ASSERT_TRUE(ftp.list("upd dir", &names)) << ftp.errorText().toStdString();
        // The order of a listing is up to the server, so it is sorted before comparing.
        names.sort();
        EXPECT_EQ(names, QStringList({"a.bin", "b.txt"}));
        const QString target = local.path() + "/a.bin";
        ASSERT_TRUE(ftp.download("upd dir/a.bin", target)) << ftp.errorText().toStdString();
        EXPECT_EQ(zldr::test::FileBytes(target), QByteArray("\x00\x01\r\n\xff", 5));
        ASSERT_TRUE(ftp.changeDir("/upd dir"));
        ftp.disconnect();
        EXPECT_FALSE(ftp.connected());
    }
    // The record covers both rounds, so the passive and the active command must each appear in it.
    // An entry is the command, a blank and its argument, hence "PASV " with nothing after the
    // blank.
    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains("PASV "));
    // PORT sends the address with commas in place of dots, followed by two numbers for the port.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.startsWith("PORT 127,0,0,1,"); }));
    for (const QString& c : commands) {
        EXPECT_FALSE(c.startsWith("EPSV") || c.startsWith("EPRT")) << c.toStdString();
        EXPECT_FALSE(c.contains(server.password()));
    }
}

TEST(FtpClient, FailuresComeBackAsText) {
    FtpServer server;
    server.put("upd/x", "x");
    ASSERT_TRUE(server.start());
    QTemporaryDir local;

    FtpOptions wrong = optionsFor(server);
    wrong.password = "wrong";
    FtpClient refused;
    EXPECT_FALSE(refused.connect(wrong));
    EXPECT_FALSE(refused.connected());
    // 530 is the FTP reply for a refused login; the error may carry that code or only the words.
    EXPECT_TRUE(refused.errorText().contains("530") || refused.errorText().contains("denied",Qt::CaseInsensitive))
        << refused.errorText().toStdString();

    FtpClient ftp;
    ASSERT_TRUE(ftp.connect(optionsFor(server)));
    EXPECT_FALSE(ftp.changeDir("missing"));
    EXPECT_FALSE(ftp.errorText().isEmpty());
    // A missing file leaves the local file as it was.
    ASSERT_TRUE(zldr::test::WriteFileBytes(local.path() + "/keep", "old"));
    EXPECT_FALSE(ftp.download("upd/none", local.path() + "/keep"));
    EXPECT_FALSE(ftp.errorText().isEmpty());
    EXPECT_EQ(zldr::test::FileBytes(local.path() + "/keep"), "old");
    // A local path that cannot be written is an error of its own.
    EXPECT_FALSE(ftp.download("upd/x", local.path() + "/no/such/dir/x"));
    EXPECT_TRUE(ftp.errorText().contains("no/such/dir")) << ftp.errorText().toStdString();

    // A host that carries a path and a port of 0 must both make connect() fail.
    FtpOptions bad = optionsFor(server);
    bad.host = "127.0.0.1/../x";
    EXPECT_FALSE(FtpClient().connect(bad));
    bad = optionsFor(server);
    bad.port = 0;
    EXPECT_FALSE(FtpClient().connect(bad));
}

// A server that accepts and never answers: the call ends by the deadline, or as soon as
// the waiting callback gives up.
TEST(FtpClient, SilentServerEndsByTheDeadlineOrTheCallback) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    FtpOptions o;
    o.host = "127.0.0.1";
    o.port = silent.port();
    o.user = "u";
    o.password = "p";
    // A point in time, not a duration, so it is worked out just before the call.
    o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    FtpClient ftp;
    EXPECT_FALSE(ftp.connect(o));
    EXPECT_FALSE(ftp.errorText().isEmpty());

    std::atomic<int> calls{0};
    // Without this the deadline, by now passed, could end the second call before the callback
    // does.
    o.deadline.reset();
    // Returns true for calls 1 to 4 and false on the fifth. A count of exactly 5 afterwards means
    // that the client did not ask again once told to stop.
    o.keepWaiting = [&] { return ++calls < 5; };
    EXPECT_FALSE(ftp.connect(o));
    EXPECT_EQ(ftp.errorText(), "FTP call abandoned");
    EXPECT_EQ(calls.load(), 5);
}
