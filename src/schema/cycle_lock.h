#pragma once
// One schema cycle at a time on a database that several servers share: the worker holds
// a database-wide lock for its cycle, so two servers never run the same DDL at once.
// On SQL Server it is an application lock of the worker's session (released by the server
// when the session ends, a crashed server's too); on the embedded database an advisory
// lock on a file beside the database file (released by the kernel when the process ends).
// Neither holds anything a terminal's statement would wait for.

#include "db/sql.h"
#include "schema/executor.h"

#include <QString>

#include <chrono>
#include <memory>
#include <stop_token>

namespace zldr::schema {

class DbStatementExecutor;

class CycleLock {
public:
    // How long a cycle waits for the other server's cycle before it skips.
    static constexpr std::chrono::milliseconds kWait{5000};

    struct Taken {
        bool taken = false;
        std::chrono::milliseconds waited{0};  // how long the other server's cycle held it up
    };

    virtual ~CycleLock() = default;
    // Waits up to kWait (less once a stop is requested). A database failure raises DbError.
    virtual Taken acquire(std::stop_token stop) = 0;
    // Gives back a lock that was taken; failures are swallowed (the lock ends with the
    // session or the process anyway).
    virtual void release() = 0;
};

// sp_getapplock with @LockOwner = 'Session', through the worker's own executor.
class SqlServerCycleLock : public CycleLock {
public:
    explicit SqlServerCycleLock(StatementExecutor& executor) : executor_(executor) {}
    Taken acquire(std::stop_token stop) override;
    void release() override;

private:
    StatementExecutor& executor_;
    bool held_ = false;
};

// flock on "<database file>.schema-lock"; the folder's real path, so that two program
// folders that reach one database file through a link share the lock.
class FileCycleLock : public CycleLock {
public:
    explicit FileCycleLock(QString databaseFile, std::chrono::milliseconds wait = kWait);
    ~FileCycleLock() override;
    FileCycleLock(const FileCycleLock&) = delete;
    FileCycleLock& operator=(const FileCycleLock&) = delete;

    Taken acquire(std::stop_token stop) override;
    void release() override;
    QString lockFile() const;

private:
    QString databaseFile_;
    std::chrono::milliseconds wait_;
    int fd_ = -1;
};

// The lock for the executor's engine.
std::unique_ptr<CycleLock> MakeCycleLock(DbStatementExecutor& executor);

// The lock's statements, for the statement catalogue (SQL Server only).
db::StatementList CycleLockStatements();

// The worker's lines about the lock: a cycle skipped, a cycle that waited.
QString CycleSkippedText();
QString CycleWaitedText(std::chrono::milliseconds waited);

}  // namespace zldr::schema
