#include "host/log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace zldr;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void touch(const QString& path, const QDateTime& modified) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}
}  // namespace

TEST(Log, NamesAndLines) {
    const QDateTime t(QDate(2024, 12, 17), QTime(13, 5, 9));
    EXPECT_EQ(LogFileNameFor(t), "17_12_2024_13_05_09.log");
    EXPECT_EQ(LogLineFor(t, "Ошибка обновления 0001\r                     no table"),
              QByteArray("17.12.2024 13:05:09: Ошибка обновления 0001\r                     no table\r\n"));
}

TEST(Log, AppendsToTheFileOfTheStartTime) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    const QDateTime start(QDate(2024, 1, 2), QTime(3, 4, 5));
    w.SetLogFile(start);
    EXPECT_EQ(w.currentFile(), dir.path() + "/02_01_2024_03_04_05.log");
    w.write("first");
    w.write("");  // only touches the file
    w.write("second");
    const QByteArray text = readAll(w.currentFile());
    static const QRegularExpression line(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: first\\r\\n"
        "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: second\\r\\n$");
    EXPECT_TRUE(line.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
}

TEST(Log, RollsOverAfterTheSizeLimit) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.setSizeLimit(100);
    // Begun in an older second: the crossing line stays, the next goes to a new file.
    const QDateTime begun = QDateTime::currentDateTime().addSecs(-5);
    w.SetLogFile(begun);
    const QString first = w.currentFile();
    w.write(QString(60, 'a'));
    EXPECT_EQ(w.currentFile(), first);
    w.write(QString(60, 'b'));  // crosses 100 bytes
    EXPECT_NE(w.currentFile(), first);
    w.write("next");
    EXPECT_TRUE(readAll(first).contains("bbbb"));
    EXPECT_FALSE(readAll(first).contains("next"));
    EXPECT_TRUE(readAll(w.currentFile()).contains("next"));

    // Passing the limit within the second the file was begun keeps the same name.
    LogWriter same;
    same.setFolder(dir.path() + "/same");
    QDir().mkpath(dir.path() + "/same");
    same.setSizeLimit(10);
    QDateTime now = QDateTime::currentDateTime();
    // Start right after a second boundary so both writes fall in the same second.
    while (now.time().msec() > 300) {
        QThread::msleep(20);
        now = QDateTime::currentDateTime();
    }
    same.SetLogFile(now);
    const QString name = same.currentFile();
    same.write("more than ten bytes");
    if (QDateTime::currentDateTime().toSecsSinceEpoch() == now.toSecsSinceEpoch()) {
        EXPECT_EQ(same.currentFile(), name);
    }
}

TEST(Log, BatchKeepsOrderAndRollsOverWhereTheLimitIsPassed) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.setSizeLimit(250);
    w.SetLogFile(QDateTime::currentDateTime().addSecs(-5));
    const QString first = w.currentFile();
    QStringList batch;
    for (int i = 0; i < 6; ++i) batch << QString("line%1 ").arg(i) + QString(40, 'x');
    w.writeBatch(batch);  // 69 bytes a line: the fourth passes 250
    const QString old = QString::fromUtf8(readAll(first));
    EXPECT_EQ(old.count("\r\n"), 4);
    EXPECT_TRUE(old.contains("line3 "));
    EXPECT_FALSE(old.contains("line4 "));
    ASSERT_NE(w.currentFile(), first);
    const QString now = QString::fromUtf8(readAll(w.currentFile()));
    EXPECT_LT(now.indexOf("line4 "), now.indexOf("line5 "));
    EXPECT_GE(now.indexOf("line4 "), 0);
}

TEST(Log, WriteErrorsLoseOnlyThatLine) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path() + "/missing");
    w.SetLogFile(QDateTime::currentDateTime());
    w.write("lost");  // folder missing: nothing thrown
    QDir().mkpath(dir.path() + "/missing");
    w.write("kept");
    EXPECT_TRUE(readAll(w.currentFile()).contains("kept"));
}

// A log that cannot be written (a read-only program folder) is no reason to lose the
// lines: they go to the fallback stream, after one line that says why, until the file
// can be written again.
TEST(Log, LinesThatCannotReachTheFileGoToTheFallback) {
    QTemporaryDir dir;
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = ::open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    LogWriter w;
    w.setFolder(dir.path() + "/LOG");
    w.SetLogFile(QDateTime::currentDateTime());
    w.setFallback(stream);
    QFile blocker(dir.path() + "/LOG");  // a plain file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.write("Ошибка обновления 0341");
    w.writeBatch({"second", "third"});
    ASSERT_TRUE(QFile::remove(dir.path() + "/LOG"));
    QDir().mkpath(dir.path() + "/LOG");
    w.write("in the file");
    std::fclose(stream);
    const QString out = QString::fromUtf8(text, qsizetype(size));
    std::free(text);

    EXPECT_EQ(out.count("cannot write the log file " + w.currentFile()), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(": Ошибка обновления 0341\r\n.*: second\r\n.*: third\r\n$",
                                                QRegularExpression::DotMatchesEverythingOption)))
        << out.toStdString();
    EXPECT_FALSE(out.contains("in the file"));
    EXPECT_TRUE(readAll(w.currentFile()).contains("in the file"));
}

TEST(Log, DeletesOnlyOldLogFiles) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    const QDateTime start = QDateTime::currentDateTime();
    touch(d + "old.log", start.addDays(-15));
    touch(d + "exact.log", start.addSecs(-14LL * 86400));
    touch(d + "recent.log", start.addDays(-13));
    touch(d + "almost.log", start.addSecs(-14LL * 86400 + 3600));  // 13 days 23 hours
    touch(d + "old.txt", start.addDays(-30));
    QDir().mkpath(d + "folder.log");
    const struct timeval old[2] = {{start.addDays(-30).toSecsSinceEpoch(), 0},
                                   {start.addDays(-30).toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(d + "folder.log").constData(), old), 0);

    DeleteOldLogs(d, start);
    EXPECT_FALSE(QFile::exists(d + "old.log"));
    EXPECT_FALSE(QFile::exists(d + "exact.log"));
    EXPECT_TRUE(QFile::exists(d + "recent.log"));
    EXPECT_TRUE(QFile::exists(d + "almost.log"));
    EXPECT_TRUE(QFile::exists(d + "old.txt"));
    EXPECT_TRUE(QDir(d + "folder.log").exists());

    DeleteOldLogs(d + "no-such-folder", start);  // silently nothing
}

TEST(Log, ErrorLinesAreKeptForTheStatusPageWithSecretsMasked) {
    const struct {
        const char* text;
        bool error;
    } cases[] = {
        {"Ошибка обновления 0158\r                     no such table: dev", true},
        {"Ошибка открытия TCPServer: Address already in use", true},
        {"<ROLLBACK_SETDOCSTATUS>'bad' is not a valid date</ROLLBACK_SETDOCSTATUS>", true},
        {"<END_GETNEWDOC>SQL Server недоступен</END_GETNEWDOC>", true},
        {"<ERR_COUNT>no such column</ERR_COUNT>\r                     STATUS = ''", true},
        {"Прервано завершение документа TYPE = 'ПРИХОД'", true},
        {"TCPServer: подключение не принято: Too many open files", true},
        {"<END_BARCODES_FOR_GOODS_GOODS_357>", false},
        {"<READY_SETDOCSTATUS>", false},
        {"<STATUS>ВРАБОТЕ</STATUS><TYPE>ПРИХОД</TYPE>", false},
        {"TESTCONNECTION_ТДАА", false},
        {"YES", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsErrorLogText(QString::fromUtf8(c.text)), c.error) << c.text;

    EXPECT_EQ(MaskSecrets("<ERR_X><PIN>1234</PIN><FTPPASSWD>s3</FTPPASSWD><NAME>Анна</NAME></ERR_X>"),
              "<ERR_X><PIN>***</PIN><FTPPASSWD>***</FTPPASSWD><NAME>Анна</NAME></ERR_X>");
    EXPECT_EQ(MaskSecrets("DRIVER={FreeTDS};UID=sa;PWD=top secret;x"), "DRIVER={FreeTDS};UID=sa;PWD=***;x");

    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.SetLogFile(QDateTime::currentDateTime());
    w.writeBatch({"BEGIN_Test_Connect", "Ошибка обновления 0001\r                     no such table: SETTING\r       select 1",
                  "<ROLLBACK_GET_PIN><PIN>4321</PIN> refused</ROLLBACK_GET_PIN>", "END_Test_Connect"});
    const LogRecord& record = w.record();
    EXPECT_EQ(record.errorCount(), 2);
    auto recent = record.recentErrors();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].text, "Ошибка обновления 0001: no such table: SETTING");
    // A reply of the PIN command itself may carry the PIN: it is masked whole.
    EXPECT_EQ(recent[1].text, "<ROLLBACK_GET_PIN>***</ROLLBACK_GET_PIN>");
    for (int i = 0; i < kRecentErrors + 5; ++i) w.write(QStringLiteral("Ошибка обновления %1").arg(i));
    recent = record.recentErrors();
    EXPECT_EQ(int(recent.size()), kRecentErrors);
    EXPECT_EQ(recent.back().text, QStringLiteral("Ошибка обновления %1").arg(kRecentErrors + 4));
    EXPECT_EQ(record.errorCount(), 2 + kRecentErrors + 5);

    // Another writer counts from nothing.
    EXPECT_EQ(LogWriter().record().errorCount(), 0);
}

// The schema worker's probes of a new database read like errors and stay in the file as
// they are, but are counted apart.
TEST(Log, ProbeMissesAreWrittenButNotCountedAsErrors) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.SetLogFile(QDateTime::currentDateTime());
    const QString probe = "Ошибка обновления 0001\r                     no such table: SETTING";
    w.writeBatch({probe, "Ошибка обновления 0002\r                     no such table: SETTING"}, LogLineKind::ProbeMiss);
    w.write("Ошибка обновления 0003\r                     near \"x\": syntax error");
    EXPECT_EQ(w.record().probeMissCount(), 2);
    EXPECT_EQ(w.record().errorCount(), 1);
    ASSERT_EQ(w.record().recentErrors().size(), 1u);
    EXPECT_TRUE(w.record().recentErrors()[0].text.startsWith("Ошибка обновления 0003"));
    const QString text = QString::fromUtf8(readAll(w.currentFile()));
    EXPECT_TRUE(text.contains(": " + probe + "\r\n"));
    EXPECT_EQ(text.count("Ошибка обновления"), 3);
}

// Code without a reference to the server's writer reaches it through TheLog() while it
// is installed; before and after, a stand-in without a file takes the lines.
TEST(Log, TheLogIsTheInstalledWriter) {
    LogWriter& standIn = TheLog();
    LogWriter mine;
    {
        const LogInstallation installed(mine);
        EXPECT_EQ(&TheLog(), &mine);
        {
            LogWriter inner;
            const LogInstallation again(inner);
            EXPECT_EQ(&TheLog(), &inner);
        }
        EXPECT_EQ(&TheLog(), &mine);
    }
    EXPECT_EQ(&TheLog(), &standIn);
}

// The writer belongs to its thread: a write from another one is a fault in the caller,
// stopped where it happens rather than left to interleave lines.
TEST(LogDeathTest, WritesFromAnotherThreadAreStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogWriter w;
    EXPECT_DEATH(std::thread([&] { w.write("from a worker"); }).join(),
                 "LogWriter::writeBatch called from a thread it does not belong to");
}
