// One schema cycle at a time across servers on one database: the embedded database's file
// lock (shared through a linked folder, freed when its holder is killed), the SQL Server
// application lock's answers, and the worker that waits for, skips and reports around a
// cycle of another server.

#include "schema/cycle_lock.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "host/log.h"
#include "support/schema_support.h"
#include "support/scripted_executor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using namespace zldr;
using namespace zldr::schema;
using namespace std::chrono_literals;

namespace {

std::stop_token stopped() {
    static std::stop_source source;
    source.request_stop();
    return source.get_token();
}

// Two program folders whose DB folders are one folder, the second through a link.
struct SharedFolder {
    SharedFolder() {
        QDir(dir.path()).mkpath("one/DB");
        QDir(dir.path()).mkpath("two");
        QFile::link(dir.filePath("one/DB"), dir.filePath("two/DB"));
    }
    QString first() const { return dir.filePath("one/DB/TSD_DEPOT.sqlite"); }
    QString second() const { return dir.filePath("two/DB/TSD_DEPOT.sqlite"); }
    QTemporaryDir dir;
};

TEST(FileCycleLock, OneHolderAtATimeAndAKilledHolderFreesIt) {
    SharedFolder f;
    FileCycleLock a(f.first()), b(f.second(), 100ms);
    EXPECT_EQ(a.lockFile(), b.lockFile());

    ASSERT_TRUE(a.acquire({}).taken);
    EXPECT_FALSE(b.acquire({}).taken);
    EXPECT_FALSE(b.acquire(stopped()).taken);
    a.release();
    ASSERT_TRUE(b.acquire({}).taken);
    EXPECT_FALSE(a.acquire(stopped()).taken);
    b.release();

    // Another process takes it and dies without giving it back: the next cycle has it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray path = QFile::encodeName(a.lockFile());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char c = 1;
        [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(a.acquire(stopped()).taken);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(a.acquire({}).taken);
    a.release();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SqlServerCycleLock, AnswersOfTheApplicationLock) {
    struct Case {
        int result;
        bool taken, throws;
    };
    const Case cases[] = {
        {0, true, false},     // granted at once
        {1, true, false},     // granted after the other server's cycle
        {-1, false, false},   // time-out: the other server's cycle goes on
        {-3, false, false},   // chosen as the deadlock victim: try next cycle
        {-999, false, true},  // a call error is an error
    };
    for (const Case& c : cases) {
        test::ScriptedExecutor ex;
        ex.rows("sp_getapplock", {"result"}, {{c.result}});
        ex.open();
        SqlServerCycleLock lock(ex);
        if (c.throws) {
            EXPECT_THROW(lock.acquire({}), db::DbError) << c.result;
            continue;
        }
        const CycleLock::Taken taken = lock.acquire({});
        EXPECT_EQ(taken.taken, c.taken) << c.result;
        ex.calls.clear();
        lock.release();
        lock.release();  // once only
        const QStringList released = ex.calls.filter("sp_releaseapplock");
        EXPECT_EQ(released.size(), c.taken ? 1 : 0) << c.result;
        if (c.taken) {
            EXPECT_TRUE(released[0].contains("@LockOwner = 'Session'")) << released[0].toStdString();
        }
    }
}

// What a worker on the embedded database logs and reports while another server's cycle
// holds the lock: before it ever ran the schedule, and after.
TEST(SchemaWorkerLock, SkipsTheScheduleWhileAnotherServerHoldsTheLock) {
    SharedFolder f;
    QStringList log, states;
    WorkerNotices notices{[&](const QString& l) { log << l; }, [&](const QString& s) { states << s; }};
    auto executor = std::make_unique<DbStatementExecutor>(test::sqliteFileInfo(f.first()));
    SchemaWorker worker(std::move(executor), MainSchedule(), std::move(notices));
    worker.setCycleLock(std::make_unique<FileCycleLock>(f.first(), 200ms));
    FileCycleLock other(f.second());
    DbStatementExecutor look(test::sqliteFileInfo(f.second()));

    auto cycle = [&] {
        log.clear();
        states.clear();
        worker.runCycle();
    };
    const QString skipped = CycleSkippedText();

    ASSERT_TRUE(other.acquire({}).taken);
    cycle();
    EXPECT_TRUE(log.contains(skipped)) << log.join('\n').toStdString();
    EXPECT_EQ(states, QStringList({"NO"}));  // the schema not checked yet: no terminals
    EXPECT_FALSE(look.tableExists("DEV"));
    for (const QString& l : log) EXPECT_FALSE(IsErrorLogText(l)) << l.toStdString();

    other.release();
    cycle();
    EXPECT_FALSE(log.contains(skipped));
    EXPECT_EQ(states, QStringList({"YES"}));
    EXPECT_TRUE(look.tableExists("DEV"));

    ASSERT_TRUE(other.acquire({}).taken);
    cycle();
    EXPECT_TRUE(log.contains(skipped));
    EXPECT_EQ(states, QStringList({"YES"}));  // checked before; the other server keeps it now
    other.release();
}

// Two servers' workers start at once on a new embedded database: the schema is built
// once, without a statement failing because the other built the same thing meanwhile.
TEST(SchemaWorkerLock, TwoWorkersBuildANewDatabaseWithoutFailures) {
    SharedFolder f;
    std::mutex mutex;
    QStringList errors;
    auto makeWorker = [&](const QString& file) {
        auto onLine = [&](const QString& l) {
            if (!IsErrorLogText(l)) return;
            std::lock_guard lock(mutex);
            errors << l;
        };
        // Probe misses are how a new database is built; they are not failures.
        WorkerNotices n{onLine, [](const QString&) {}, [](const QString&) {}};
        auto w = std::make_unique<SchemaWorker>(std::make_unique<DbStatementExecutor>(test::sqliteFileInfo(file)),
                                                MainSchedule(), std::move(n));
        w->setCycleLock(std::make_unique<FileCycleLock>(file, 60s));
        return w;
    };
    // A connection belongs to the thread that made it.
    std::thread ta([&] {
        auto w = makeWorker(f.first());
        for (int i = 0; i < 3; ++i) w->runCycle();
    });
    std::thread tb([&] {
        auto w = makeWorker(f.second());
        for (int i = 0; i < 3; ++i) w->runCycle();
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    DbStatementExecutor look(test::sqliteFileInfo(f.first()));
    EXPECT_TRUE(look.tableExists("DEV"));
}

}  // namespace
