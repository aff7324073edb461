// The real server's log under a terminal that sends long lines and a disk that fills: the
// terminal's lines cut at LOG_LINE_MAX, and left out while the database's disk has less
// free space than LOG_MIN_FREE_MB, with the status page saying so.

#include "support/server_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

using namespace zldr::test;
using namespace std::chrono_literals;

namespace {

// The body of one GET from the status page.
QByteArray HttpGet(int port, const QByteArray& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] auto sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray all;
    char buf[8192];
    qsizetype want = -1;
    for (ssize_t n; (want < 0 || all.size() < want) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        all.append(buf, n);
        const qsizetype split = all.indexOf("\r\n\r\n");
        if (want < 0 && split >= 0) {
            static const QRegularExpression length(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
            const auto m = length.match(QString::fromLatin1(all.left(split)));
            if (m.hasMatch()) want = split + 4 + m.captured(1).toLongLong();
        }
    }
    ::close(fd);
    const qsizetype split = all.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : all.mid(split + 4);
}

QStringList Exchange(int port, const QString& command, const QStringList& request = {}) {
    TerminalClient client(port);
    return client.exchange(command, request);
}

const QString kStopped = QStringLiteral("Строки обмена с терминалами не пишутся в журнал: ");
const QString kResumed = QStringLiteral("Строки обмена с терминалами снова пишутся в журнал: ");

qsizetype IndexStartingWith(const QStringList& lines, const QString& start, qsizetype from = 0) {
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].startsWith(start)) return i;
    return -1;
}

}  // namespace

// A command line and a request line longer than LOG_LINE_MAX stand in the log cut, with
// their whole length; the terminal still gets its answer, and lines within the limit
// (the default's 4096 characters hold a terminal's real lines) stay as they were sent.
TEST(LogLimits, LongTerminalLinesAreCutAtTheSetting) {
    const QString name = QString(3000, QChar(0x416));  // "ЖЖЖ…", 6000 bytes on the wire
    const QString request = "<NAME>" + name + "</NAME>";
    const QString command = "GETGOODSBYNAME_" + QString(3000, 'A');
    const struct {
        QStringList settings;
        bool cut;
    } cases[] = {
        {{QStringLiteral("LOG_LINE_MAX=100")}, true},
        {{}, false},
        {{QStringLiteral("LOG_LINE_MAX=0")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.join(' ').toStdString());
        ServerProcess::Options options;
        options.extraSettings = c.settings;
        ServerProcess server(options);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLogLine("YES")) << server.logText().toStdString();
        const QStringList reply = Exchange(server.port(), command, {request});
        EXPECT_EQ(reply.value(1), "<READY_GETGOODSBYNAME>");
        EXPECT_EQ(reply.value(2), "<ALL_GETGOODSBYNAME>");
        ASSERT_TRUE(server.waitForLogLine("<ALL_GETGOODSBYNAME>", 30s)) << server.logText().toStdString();
        const QStringList log = server.logLines();
        if (c.cut) {
            EXPECT_TRUE(log.contains(command.left(100) + "… (всего символов: 3015)"));
            EXPECT_TRUE(log.contains(request.left(100) + "… (всего символов: 3013)"));
            EXPECT_FALSE(log.contains(request));
        } else {
            EXPECT_TRUE(log.contains(command));
            EXPECT_TRUE(log.contains(request));
        }
        // The server's own lines and the short ones as they always were.
        EXPECT_TRUE(log.contains("ZELDAR service СОЗДАН"));
        EXPECT_TRUE(log.contains("<READY_GETGOODSBYNAME>"));
    }
}

// At start the files beyond LOG_MAX_MB go, the oldest first, after those older than 14
// days; a value that is not a number is named in the log and the default taken.
TEST(LogLimits, AtStartTheOldestFilesBeyondLogMaxMbAreDeleted) {
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("LOG_MAX_MB=1"), QStringLiteral("LOG_LINE_MAX=abc")};
    ServerProcess server(options);
    const QString logs = server.home() + "/LOG/";
    ASSERT_TRUE(QDir().mkpath(logs));
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* name;
        int daysAgo;
        bool kept;
    } files[] = {
        {"01_01_2024_00_00_00.log", 20, false},  // older than 14 days
        {"02_01_2024_00_00_00.log", 3, false},
        {"03_01_2024_00_00_00.log", 2, false},
        {"04_01_2024_00_00_00.log", 1, true},  // 400 KB: within 1 MB less a quarter for the new file
    };
    for (const auto& f : files) {
        QFile file(logs + f.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(400 * 1024, 'x'));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addDays(-f.daysAgo), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(server.start());
    for (const auto& f : files) EXPECT_EQ(QFile::exists(logs + f.name), f.kept) << f.name;
    EXPECT_TRUE(server.logLines().contains(
        QStringLiteral("Настройка LOG_LINE_MAX=abc не принята (нужно целое число от 0 до 2147483647): взято 4096")))
        << server.logText().toStdString();
}

// Below the floor the terminals' lines are left out while the server's own lines and the
// errors of commands are still written; one line says why, and the status page, /status
// and /metrics say so. A floor above any disk's size shows it on every machine.
TEST(LogLimits, BelowTheFreeSpaceFloorTheStatusPageSaysTerminalLinesStopped) {
    const int statusPort = FreePort();
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("STATUS_PORT=%1").arg(statusPort), QStringLiteral("LOG_MIN_FREE_MB=1073741824")};
    ServerProcess server(options);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine("YES")) << server.logText().toStdString();
    EXPECT_EQ(Exchange(server.port(), "TESTCONNECTION").value(1), "TESTCONNECTION");
    const QString failing = QStringLiteral("<STATUS>ВРАБОТЕ</STATUS><TYPE>ПРИХОД</TYPE><DATE>bad</DATE><NUMBER>1</NUMBER>");
    const QString rollback = Exchange(server.port(), "SETDOCSTATUS_357", {failing}).value(2);
    EXPECT_TRUE(rollback.startsWith("<ROLLBACK_SETDOCSTATUS>")) << rollback.toStdString();
    // A schema cycle after the commands: its lines are still written.
    const qsizetype cycles = server.logLines().count("END_Test_Connect");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server.logLines().count("END_Test_Connect") == cycles && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);

    const QStringList log = server.logLines();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const QString& l) { return l.startsWith(kStopped); }), 1)
        << server.logText().toStdString();
    const qsizetype stopped = IndexStartingWith(log, kStopped);
    ASSERT_GE(stopped, 0);
    EXPECT_TRUE(log[stopped].endsWith(", меньше LOG_MIN_FREE_MB=1073741824")) << log[stopped].toStdString();
    EXPECT_TRUE(log[stopped].contains("(" + QDir(server.home() + "/DB").absolutePath() + ")")) << log[stopped].toStdString();
    EXPECT_FALSE(log.contains("TESTCONNECTION"));
    EXPECT_FALSE(log.contains("SETDOCSTATUS_357"));
    EXPECT_FALSE(log.contains(failing));
    EXPECT_GE(IndexStartingWith(log, rollback, stopped), 0) << server.logText().toStdString();
    EXPECT_GT(log.lastIndexOf("END_Test_Connect"), stopped);

    const QJsonObject status = QJsonDocument::fromJson(HttpGet(statusPort, "/status")).object();
    const QString why = status["log_terminal_lines_stopped"].toString();
    EXPECT_TRUE(why.startsWith("terminal lines are not written since ")) << why.toStdString();
    EXPECT_TRUE(why.contains("below LOG_MIN_FREE_MB=1073741824")) << why.toStdString();
    const QString metrics = QString::fromUtf8(HttpGet(statusPort, "/metrics"));
    EXPECT_TRUE(metrics.contains("\nzldr_log_terminal_lines_stopped 1\n")) << metrics.toStdString();
    const QString page = QString::fromUtf8(HttpGet(statusPort, "/"));
    EXPECT_TRUE(page.contains("<td id=\"log-stopped\" class=\"bad\">terminal lines are not written since"))
        << page.toStdString();
}

// The real thing: the database's folder on a small file system of its own that fills up
// and is emptied again. Terminal lines stop within seconds of the disk passing the floor
// and are written again once it has room.
TEST(LogLimits, ADatabaseDiskThatFillsStopsTerminalLinesUntilItHasRoomAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system for the database needs root";
    ServerProcess::Options options;
    options.extraSettings = {QStringLiteral("LOG_MIN_FREE_MB=8")};
    ServerProcess server(options);
    const QString db = server.home() + "/DB";
    ASSERT_TRUE(QDir().mkpath(db));
    if (::mount("tmpfs", QFile::encodeName(db).constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(db)};

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLogLine("YES")) << server.logText().toStdString();
    EXPECT_EQ(Exchange(server.port(), "TESTCONNECTION_1").value(1), "TESTCONNECTION");
    ASSERT_TRUE(server.waitForLogLine("TESTCONNECTION", 10s));

    // Until the line says so: a command at a time, as terminals keep coming.
    auto until = [&](const QString& start, const QString& id) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (IndexStartingWith(server.logLines(), start) < 0 && std::chrono::steady_clock::now() < deadline) {
            Exchange(server.port(), "TESTCONNECTION_" + id);
            std::this_thread::sleep_for(200ms);
        }
        return IndexStartingWith(server.logLines(), start) >= 0;
    };
    QFile filler(db + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(10 << 20, 'x')), 10 << 20);
    filler.close();
    ASSERT_TRUE(until(kStopped, "2")) << server.logText().toStdString();
    EXPECT_EQ(Exchange(server.port(), "TESTCONNECTION_3").value(1), "TESTCONNECTION");

    ASSERT_TRUE(filler.remove());
    ASSERT_TRUE(until(kResumed, "4")) << server.logText().toStdString();
    EXPECT_EQ(Exchange(server.port(), "TESTCONNECTION_5").value(1), "TESTCONNECTION");
    ASSERT_TRUE(server.waitForLogLine("TESTCONNECTION", 10s));

    const QStringList log = server.logLines();
    const qsizetype stopped = IndexStartingWith(log, kStopped), resumed = IndexStartingWith(log, kResumed);
    ASSERT_GE(stopped, 0);
    ASSERT_GT(resumed, stopped);
    EXPECT_TRUE(log[stopped].contains(QRegularExpression(" свободно [0-7] МБ \\(.*/DB\\), меньше LOG_MIN_FREE_MB=8$")))
        << log[stopped].toStdString();
    EXPECT_TRUE(log[resumed].contains(QRegularExpression(" свободно 1[0-6] МБ \\(.*/DB\\); пропущено строк: [1-9]")))
        << log[resumed].toStdString();
    // Nothing of the terminals between the two lines; before and after as ever.
    for (qsizetype i = stopped + 1; i < resumed; ++i) EXPECT_NE(log[i], "TESTCONNECTION");
    EXPECT_GE(log.indexOf("TESTCONNECTION"), 0);
    EXPECT_GT(log.lastIndexOf("TESTCONNECTION"), resumed);
    ASSERT_TRUE(server.terminate().has_value());
}
