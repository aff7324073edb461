#pragma once
// The next schema cycle, planned instead of run: what each group would find and which of
// its steps would then run. The plan is made through QueryOnlyExecutor, which sends plain
// queries only (IsReadOnlyQuery) and refuses every other text, so no plan can change the
// database whatever a group's steps say; a group whose condition or probe is itself a
// write (a trial insert) is reported as not tried instead of being run.

#include "db/database.h"
#include "schema/runner.h"

#include <chrono>
#include <vector>

namespace zldr::schema {

// A statement executor that only reads. Texts that are not plain queries are refused with
// a DbError and nothing is sent; transactions are bookkeeping only (nothing is written, so
// nothing is begun or committed on the database); copyTable() is refused.
class QueryOnlyExecutor final : public StatementExecutor {
public:
    // connection: the caller's, open or not (open() opens it). dialect: the SQL the
    // database speaks, which may differ from the connection's engine (an embedded-engine
    // file behind an ODBC driver speaks SQLite).
    QueryOnlyExecutor(db::Connection& connection, db::Engine dialect);

    db::Engine engine() const override { return dialect_; }
    void open() override;
    void close() override {}  // the connection is the caller's
    bool isConnected() const override { return connection_.isOpen(); }

    void execute(const QString& sql) override;
    void probe(const QString& sql) override;
    LookupRows lookup(const QString& sql) override;

    bool inTransaction() const override { return inTransaction_; }
    void begin() override { inTransaction_ = true; }
    void commit() override { inTransaction_ = false; }
    void rollback() override { inTransaction_ = false; }

    bool tableExists(const QString& table) override;
    bool columnExists(const QString& table, const QString& column) override;
    qint64 rowCount(const QString& table) override;
    void copyTable(const QString& from, const QString& to) override;

    void ping() override;

    // The texts it refused, in order.
    const QStringList& refused() const { return refused_; }

    // Its catalog questions, for the statement catalogue.
    static db::StatementList Statements();

private:
    void requireQuery(const QString& sql);
    LookupRows read(const QString& sql, const QStringList& params);
    qint64 count(const db::Sql& sql, const QStringList& params);

    db::Connection& connection_;
    const db::Engine dialect_;
    bool inTransaction_ = false;
    QStringList refused_;
};

struct StepPlan {
    QString step;           // the step's name
    QStringList would;      // what it would send or do, one short line each
};

struct GroupPlan {
    enum class Outcome {
        Present,      // the probe finds the group's work there: nothing runs
        NothingToDo,  // its condition does not hold, or every step finds its work there
        WouldRun,     // steps would run: steps says which
        Waits,        // a look-up of its condition or probe failed: nothing runs this cycle
        NoRepair,     // the probe finds work missing, but no step of the group runs here
        NotTried,     // its condition or probe writes (a trial insert)
        OutOfTime,    // not planned: the deadline had passed
    };
    QString id;
    QString title;
    Outcome outcome = Outcome::Present;
    QString detail;  // why: the probe's message, the reason it was not tried
    std::vector<StepPlan> steps;
};

// The schedule as the first cycle of a process would run it (every done mark clear, every
// bundle entered), group by group, without running any step. Groups that do not run on
// the executor's dialect are left out. Once deadline has passed the remaining groups are
// OutOfTime. A lost connection ends the plan with its DbError.
std::vector<GroupPlan> PlanNextCycle(QueryOnlyExecutor& executor, const Schedule& schedule,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace zldr::schema
