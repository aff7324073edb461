#include "host/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace zldr;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The flush comes before the time is set: bytes still in the buffer would be written on close and
// move the modification time to now. A failed ASSERT_TRUE ends only this helper, and the calling
// test goes on.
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
    // The stamp goes in front and \r\n behind, while the \r and the spaces inside the text stay as
    // they are.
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
    // The pattern is anchored at both ends, so a line written for the empty text would make it
    // fail. The test does not know the exact time of each write and matches only its shape.
    static const QRegularExpression line(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: first\\r\\n"
        "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: second\\r\\n$");
    EXPECT_TRUE(line.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
}

TEST(Log, RollsOverAfterTheSizeLimit) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    // A line costs 21 bytes of stamp and separator plus 2 for \r\n, so 60 letters take 83 bytes.
    // The first write stays under 100; the second brings the file to 166, and the name changes by
    // the time it returns.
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
    // The loop above leaves at least 700 ms of the second. If the second has turned all the same,
    // a new name would be right, so the check is skipped.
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
    // indexOf gives -1 for a missing text. The two checks together need line4 at 0 or later and
    // line5 behind it, so both must be there.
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
    // There is no second SetLogFile: a failed write must not leave the writer stuck once the
    // folder exists.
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
    // Opening a path below a plain file fails even for root, which a folder without write
    // permission would not guarantee.
    QFile blocker(dir.path() + "/LOG");  // a plain file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w.write("Ошибка обновления 0341");
    w.writeBatch({"second", "third"});
    ASSERT_TRUE(QFile::remove(dir.path() + "/LOG"));
    QDir().mkpath(dir.path() + "/LOG");
    w.write("in the file");
    // Closing the stream brings text and size up to date, and the buffer is then the test's to
    // free. No line may be written through w after this, as its fallback is closed.
    std::fclose(stream);
    const QString out = QString::fromUtf8(text, qsizetype(size));
    std::free(text);

    // Three lines in two calls failed, but the reason is given once.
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
    // Exactly 14 days is already old enough to go. It is counted in seconds because addDays keeps
    // the local clock time and can be an hour off across a daylight saving change.
    touch(d + "exact.log", start.addSecs(-14LL * 86400));
    touch(d + "recent.log", start.addDays(-13));
    touch(d + "almost.log", start.addSecs(-14LL * 86400 + 3600));  // 13 days 23 hours
    touch(d + "old.txt", start.addDays(-30));
    QDir().mkpath(d + "folder.log");
    // QFile cannot open a folder for writing, so touch cannot age it and utimes sets both of its
    // times instead.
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

// A terminal decides how long its lines are: its exchange lines are cut at the limit with
// their whole length noted; short ones, and the server's own lines, stay whole.
TEST(Log, LongExchangeLinesAreCutWithTheirLengthNoted) {
    const QString pair = QString::fromUtf8("😀");  // two UTF-16 units
    const struct {
        QString text;
        int max;
        QString expected;
    } cases[] = {
        {"short", 10, "short"},
        {QString(10, 'a'), 10, QString(10, 'a')},
        {QString(11, 'a'), 10, QString(10, 'a') + "… (всего символов: 11)"},
        {QString(12000000, QChar(0x416)), 4, "ЖЖЖЖ… (всего символов: 12000000)"},
        // Never between the halves of a pair.
        {"abc" + pair + "def", 4, "abc… (всего символов: 8)"},
        {"abc" + pair + "def", 5, "abc" + pair + "… (всего символов: 8)"},
        {QString(50, 'a'), 0, QString(50, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CutLogText(c.text, c.max), c.expected) << c.text.left(20).toStdString() << " at " << c.max;

    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.SetLogFile(QDateTime::currentDateTime());
    w.setLineLimit(20);
    const QString request = "<IDN>" + QString(5000, '7') + "</IDN>";
    const QString rollback = "<ROLLBACK_SETDOCSTATUS>" + QString(100, 'x') + "</ROLLBACK_SETDOCSTATUS>";
    const QString own = "Ошибка обновления 0001\r                     " + QString(100, 'y');
    w.writeBatch({"GOODS_LOAD_IDN_357", request, rollback}, LogLineKind::Exchange);
    w.write(own);
    const QStringList lines = QString::fromUtf8(readAll(w.currentFile())).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(": GOODS_LOAD_IDN_357"));
    EXPECT_TRUE(lines[1].endsWith(": <IDN>777777777777777… (всего символов: 5011)")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(": <ROLLBACK_SETDOCSTAT… (всего символов: 147)")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(": " + own));
    // Still an error for the status page, told by its whole text.
    EXPECT_EQ(w.record().errorCount(), 2);
    EXPECT_TRUE(w.record().recentErrors()[0].text.endsWith("</ROLLBACK_SETDOCSTATUS>"));
}

namespace {
struct LogFile {
    QString name;
    qint64 size;
};
// The "*.log" files of the folder, oldest first.
std::vector<LogFile> logFiles(const QString& folder) {
    std::vector<LogFile> out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList({"*.log"}, QDir::Files, QDir::Time | QDir::Reversed))
        out.push_back({fi.fileName(), fi.size()});
    return out;
}
qint64 total(const std::vector<LogFile>& files) {
    qint64 sum = 0;
    for (const LogFile& f : files) sum += f.size;
    return sum;
}
void fill(const QString& path, qint64 bytes, const QDateTime& modified) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}
}  // namespace

// With a limit for the folder, the oldest files go first, at start and at each
// roll-over, until the folder holds no more than the limit; the current file stays, and
// so do folders and files of other names.
TEST(Log, TheFolderLimitDeletesTheOldestFilesFirst) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    const QDateTime now = QDateTime::currentDateTime();
    fill(d + "01_01_2024_00_00_00.log", 1200, now.addDays(-3));
    fill(d + "02_01_2024_00_00_00.log", 1200, now.addDays(-2));
    fill(d + "updateFTP_03_01_2024_00_00_00.log", 1200, now.addDays(-1));
    fill(d + "old.txt", 50000, now.addDays(-30));
    QDir().mkpath(d + "folder.log");

    LogWriter w;
    w.setFolder(dir.path());
    w.setFolderLimit(4000);  // files roll at 1000 bytes, the old ones keep to 3000
    w.SetLogFile(now.addSecs(-5));
    const QString first = w.currentFile();
    w.pruneFolder();
    auto files = logFiles(d);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "02_01_2024_00_00_00.log");
    EXPECT_EQ(files[1].name, "updateFTP_03_01_2024_00_00_00.log");

    // 11 lines of 100 bytes pass 1000: the file rolls, the oldest goes. A file takes a
    // new name only in a new second, so each round begins in one.
    const QString line = QString(77, 'z');  // with the stamp and CR LF: 100 bytes
    auto round = [&] {
        QThread::msleep(1005 - QTime::currentTime().msec());
        for (int i = 0; i < 11; ++i) {
            w.write(line);
            EXPECT_LE(total(logFiles(d)), 4000);
        }
    };
    round();
    EXPECT_NE(w.currentFile(), first);
    files = logFiles(d);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "updateFTP_03_01_2024_00_00_00.log");
    EXPECT_EQ(files[1].name, QFileInfo(first).fileName());

    for (int i = 0; i < 3; ++i) round();
    EXPECT_FALSE(QFile::exists(d + "updateFTP_03_01_2024_00_00_00.log"));
    EXPECT_FALSE(QFile::exists(first));
    // The newest full files are kept.
    files = logFiles(d);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size, 1100);
    EXPECT_EQ(files[1].size, 1100);
    EXPECT_TRUE(QFile::exists(d + "old.txt"));
    EXPECT_TRUE(QDir(d + "folder.log").exists());
}

// Below the free-space floor a terminal's lines are left out; the server's own lines and
// the errors of exchanges are still written, one line says when and why they stop and one
// when they resume, and the status page's record says so meanwhile.
TEST(Log, BelowTheFreeSpaceFloorOnlyExchangeLinesAreLeftOut) {
    QTemporaryDir dir;
    LogWriter w;
    w.setFolder(dir.path());
    w.SetLogFile(QDateTime::currentDateTime());
    qint64 free = 900LL << 20;
    int measured = 0;
    QString measuredAt;
    FreeSpaceFloor floor;
    floor.bytes = 512LL << 20;
    floor.where = [] { return QStringLiteral("/srv/zldr/DB"); };
    floor.measure = [&](const QString& path) -> std::optional<qint64> {
        ++measured;
        measuredAt = path;
        return free;
    };
    floor.intervalMs = 0;
    w.setFreeSpaceFloor(floor);

    w.write("TESTCONNECTION", LogLineKind::Exchange);
    free = 100LL << 20;
    w.writeBatch({"GETNEWDOC_357", "<STATUSNULL>"}, LogLineKind::Exchange);
    w.write("<ROLLBACK_SETDOCSTATUS>database or disk is full</ROLLBACK_SETDOCSTATUS>", LogLineKind::Exchange);
    w.write("BEGIN_Test_Connect");
    EXPECT_EQ(measuredAt, "/srv/zldr/DB");
    const auto low = w.record().lowDiskSpace();
    ASSERT_TRUE(low.has_value());
    EXPECT_EQ(low->linesLeftOut, 2);
    EXPECT_EQ(low->freeBytes, 100LL << 20);
    EXPECT_TRUE(w.record().exchangeLinesStopped().contains("100 MB free on /srv/zldr/DB, below LOG_MIN_FREE_MB=512 "
                                                          "(2 lines left out)"))
        << w.record().exchangeLinesStopped().toStdString();
    free = 600LL << 20;
    w.write("TESTCONNECTION_ТДАА", LogLineKind::Exchange);
    EXPECT_FALSE(w.record().lowDiskSpace().has_value());
    EXPECT_TRUE(w.record().exchangeLinesStopped().isEmpty());

    QStringList texts;
    for (const QString& l : QString::fromUtf8(readAll(w.currentFile())).split("\r\n", Qt::SkipEmptyParts))
        texts << l.mid(21);
    EXPECT_EQ(texts, QStringList({
                         "TESTCONNECTION",
                         "Строки обмена с терминалами не пишутся в журнал: на диске базы данных свободно 100 МБ "
                         "(/srv/zldr/DB), меньше LOG_MIN_FREE_MB=512",
                         "<ROLLBACK_SETDOCSTATUS>database or disk is full</ROLLBACK_SETDOCSTATUS>",
                         "BEGIN_Test_Connect",
                         "Строки обмена с терминалами снова пишутся в журнал: на диске базы данных свободно 600 МБ "
                         "(/srv/zldr/DB); пропущено строк: 2",
                         "TESTCONNECTION_ТДАА",
                     }));

    // Measured at most once an interval, however many lines come.
    floor.intervalMs = 60000;
    w.setFreeSpaceFloor(floor);
    measured = 0;
    for (int i = 0; i < 100; ++i) w.write("TESTCONNECTION", LogLineKind::Exchange);
    EXPECT_EQ(measured, 1);

    // A database folder that cannot be measured (not made yet): the log folder's disk.
    floor.intervalMs = 0;
    floor.measure = [&](const QString& path) -> std::optional<qint64> {
        measuredAt = path;
        if (path == dir.path()) return 1;
        return std::nullopt;
    };
    w.setFreeSpaceFloor(floor);
    w.write("TESTCONNECTION", LogLineKind::Exchange);
    EXPECT_EQ(measuredAt, dir.path());
    EXPECT_TRUE(w.record().lowDiskSpace().has_value());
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
