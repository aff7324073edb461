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
    server.put("upd dir/a.bin", QByteArray("\x00\x01\r\n\xff", 5));
    server.put("upd dir/b.txt", "line\n");
    ASSERT_TRUE(server.start());
    QTemporaryDir local;
    for (const bool passive : {true, false}) {
        FtpClient ftp;
        const zldr::Status connected = ftp.connect(optionsFor(server, passive));
        ASSERT_TRUE(connected) << connected.message().toStdString();
        EXPECT_TRUE(ftp.connected());
        zldr::Result<QStringList> names = ftp.list("upd dir");
        ASSERT_TRUE(names) << names.message().toStdString();
        names->sort();
        EXPECT_EQ(*names, QStringList({"a.bin", "b.txt"}));
        const QString target = local.path() + "/a.bin";
        const zldr::Status fetched = ftp.download("upd dir/a.bin", target);
        ASSERT_TRUE(fetched) << fetched.message().toStdString();
        EXPECT_EQ(zldr::test::FileBytes(target), QByteArray("\x00\x01\r\n\xff", 5));
        ASSERT_TRUE(ftp.changeDir("/upd dir"));
        ftp.disconnect();
        EXPECT_FALSE(ftp.connected());
    }
    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains("PASV "));
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.startsWith("PORT 127,0,0,1,"); }));
    for (const QString& c : commands) {
        EXPECT_FALSE(c.startsWith("EPSV") || c.startsWith("EPRT")) << c.toStdString();
        EXPECT_FALSE(c.contains(server.password()));
    }
}

TEST(FtpClient, FailuresComeBackWithTheirReason) {
    FtpServer server;
    server.put("upd/x", "x");
    ASSERT_TRUE(server.start());
    QTemporaryDir local;

    FtpOptions wrong = optionsFor(server);
    wrong.password = "wrong";
    FtpClient refused;
    const zldr::Status login = refused.connect(wrong);
    EXPECT_FALSE(login);
    EXPECT_FALSE(refused.connected());
    EXPECT_TRUE(login.message().contains("530") || login.message().contains("denied", Qt::CaseInsensitive))
        << login.message().toStdString();

    FtpClient ftp;
    ASSERT_TRUE(ftp.connect(optionsFor(server)));
    const zldr::Status missing = ftp.changeDir("missing");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.message().isEmpty());
    // A missing file leaves the local file as it was.
    ASSERT_TRUE(zldr::test::WriteFileBytes(local.path() + "/keep", "old"));
    const zldr::Status none = ftp.download("upd/none", local.path() + "/keep");
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.message().isEmpty());
    EXPECT_EQ(zldr::test::FileBytes(local.path() + "/keep"), "old");
    // A local path that cannot be written is an error of its own.
    const zldr::Status unwritable = ftp.download("upd/x", local.path() + "/no/such/dir/x");
    EXPECT_TRUE(unwritable.message().contains("no/such/dir")) << unwritable.message().toStdString();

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
    o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    FtpClient ftp;
    const zldr::Status late = ftp.connect(o);
    EXPECT_FALSE(late);
    EXPECT_FALSE(late.message().isEmpty());

    std::atomic<int> calls{0};
    o.deadline.reset();
    o.keepWaiting = [&] { return ++calls < 5; };
    EXPECT_EQ(ftp.connect(o).message(), "FTP call abandoned");
    EXPECT_EQ(calls.load(), 5);
}

// A download stops as soon as it passes its limit (the call's own or the options'), and
// nothing of it is kept: refused before the transfer when the server tells the size
// (binary mode), cut off as it passes the limit when it does not (text mode: no SIZE).
TEST(FtpClient, DownloadLargerThanItsLimitIsAbandonedEarly) {
    FtpServer server;
    server.put("upd/small", QByteArray(1000, 's'));
    ASSERT_TRUE(server.start());
    // 256 MB that take no disk: the server reads zeros from a sparse file.
    {
        QFile big(server.root() + "/upd/big");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(256) << 20));
    }
    QTemporaryDir local;
    const auto binary = TransferMode::Binary, text = TransferMode::Text;
    struct Case { const char* what; qint64 optionsLimit, callLimit; TransferMode mode; const char* file; bool fetched; };
    const Case cases[] = {
        {"call limit", 0, 1 << 20, binary, "big", false},
        {"options limit", 1 << 20, -1, binary, "big", false},
        {"the smaller one counts", 1 << 20, qint64(1) << 30, binary, "big", false},
        {"size not told: call limit", 0, 1 << 20, text, "big", false},
        {"size not told: options limit", 1 << 20, -1, text, "big", false},
        {"exactly the limit", 0, 1000, binary, "small", true},
        {"one byte over", 0, 999, binary, "small", false},
        {"one byte over, size not told", 0, 999, text, "small", false},
        {"a limit of nothing", 0, 0, binary, "small", false},
    };
    for (const Case& c : cases) {
        FtpOptions o = optionsFor(server);
        o.maxDownloadBytes = c.optionsLimit;
        FtpClient ftp;
        ASSERT_TRUE(ftp.connect(o)) << c.what;
        const QString target = local.path() + "/" + c.file;
        const zldr::Status st = ftp.download(QString("upd/") + c.file, target, c.mode, c.callLimit);
        EXPECT_EQ(st.isOk(), c.fetched) << c.what << ": " << st.message().toStdString();
        EXPECT_EQ(QFile::exists(target), c.fetched) << c.what;
        if (!c.fetched) {
            EXPECT_TRUE(st.message().contains("larger than")) << c.what << ": " << st.message().toStdString();
        }
        QFile::remove(target);
        // The connection stays usable.
        EXPECT_TRUE(ftp.download("upd/small", local.path() + "/after")) << c.what;
    }
    // What the server sent of the big file before each cut: a few socket buffers, not the file.
    const QStringList sent = server.commands().filter("XFER upd/big");
    EXPECT_EQ(sent.size(), 2);  // the text-mode cases; binary ones never began
    for (const QString& line : sent) {
        EXPECT_LT(line.section(' ', 2, 2).toLongLong(), qint64(32) << 20) << line.toStdString();
        EXPECT_TRUE(line.endsWith("incomplete")) << line.toStdString();
    }
}
