#pragma once
// The group runner: runs a schedule of schema groups against one executor, keeping the
// done marks (in memory only) and logging every failure under its step name.

#include "schema/executor.h"
#include "schema/group.h"

#include <QString>

#include <functional>
#include <stop_token>
#include <variant>
#include <vector>

namespace zldr::schema {

// "Ошибка обновления <step>\r" + 21 spaces + message.
QString SchemaErrorText(const QString& step, const QString& message);

// Several groups entered only while the group named by unlessDone is not done.
struct Bundle {
    QString unlessDone;
    std::vector<Group> groups;
};

using ScheduleEntry = std::variant<Group, Bundle>;
using Schedule = std::vector<ScheduleEntry>;

using LogFn = std::function<void(const QString&)>;

// The result of running one unit of actions.
struct UnitOutcome {
    enum class Result { Ok, NotMet, Error };
    Result result = Result::Ok;
    QString message;  // Error: the database's message
    bool ok() const { return result == Result::Ok; }
};

// What a group's custom function (and the runner itself) works with.
class GroupContext {
public:
    GroupContext(StatementExecutor& executor, const LogFn& log, const LogFn& probeMissLog, bool& done)
        : executor_(executor), log_(log), probeMissLog_(probeMissLog), done_(done) {}

    StatementExecutor& executor() { return executor_; }
    db::Engine engine() const { return executor_.engine(); }
    void log(const QString& text) const;
    void logSchemaError(const QString& step, const QString& message) const;
    // The same line for a probe (or the drop of a table that is not there) that found
    // its table or column missing: how a new database is built, not a failure.
    void logProbeMiss(const QString& step, const QString& message) const;

    // Runs the actions in order; the first failing one ends the unit. Count actions add
    // to tally.
    [[nodiscard]] UnitOutcome run(const Unit& unit);
    // Runs a unit and logs its failure under step (when step is not empty); true when it
    // succeeded.
    bool runLogged(const QString& step, const Unit& unit);
    // Rolls back an open transaction; a failure is logged under step.
    void rollbackIfOpen(const QString& step);

    int tally = 0;
    bool done() const { return done_; }
    void setDone(bool done) { done_ = done; }

private:
    StatementExecutor& executor_;
    const LogFn& log_;
    const LogFn& probeMissLog_;
    bool& done_;
};

class GroupRunner {
public:
    // log receives whole log lines; LogNotice when not given. probeMissLog receives the
    // lines of probes that found their table or column missing; log when not given (and
    // LogNotice, counted apart, when neither is).
    GroupRunner(StatementExecutor& executor, Schedule schedule, LogFn log = {}, LogFn probeMissLog = {});

    // One pass over the schedule, skipping done groups and bundles whose guard is done.
    // A stop request ends the pass before the next group.
    void runSchedule(std::stop_token stop = {});
    bool isDone(const QString& groupId) const;
    const Schedule& schedule() const { return schedule_; }
    // Probes that found their work present, since the runner was made.
    int probesPassed() const { return probesPassed_; }

private:
    struct Slot {
        const Group* group;
        bool done = false;
    };

    void runGroup(Slot& slot);
    void runGeneralForm(const Group& g, GroupContext& ctx);
    void runStep(const Group& g, const Step& step, GroupContext& ctx, bool& created);
    void runGuardedDrop(const Group& g, const Step& step, GroupContext& ctx);
    Slot* find(const QString& groupId);
    const Slot* find(const QString& groupId) const;

    StatementExecutor& executor_;
    Schedule schedule_;
    LogFn log_;
    LogFn probeMissLog_;
    std::vector<Slot> slots_;  // flattened in schedule order
    int probesPassed_ = 0;
};

// The table and the columns a probe text names ("select a, b from dbo.T where c = ..."),
// used to tell a table of an older layout from a probe that failed for another reason.
struct ProbeTarget {
    QString table;
    QStringList columns;
};
std::optional<ProbeTarget> ParseProbe(const QString& probeText);

}  // namespace zldr::schema
