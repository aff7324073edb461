#pragma once
// Schema groups as data.
//
// How a unit declares its groups
// ------------------------------
// A unit (groups_<family>.cpp) returns its groups from one function, each written with
// a builder that reads like the group's table: the probe and its step name, then the
// steps in order, then the completion count and the group's own failure step. Every
// statement is a db::Sql with its texts written out for each engine (db/sql.h):
// Sql{"SQL Server text, verbatim", "SQLite text"}. A statement without a SQLite text,
// Sql{"..."}, does not run on SQLite (it counts as done there); one without a SQL Server
// text, Sql{{}, "..."}, belongs to a group that runs on SQLite only. The group's id is its
// schedule number ("1", "11c", "61"); the order of the schedule lives in schedule.cpp, not
// in the units.
//
//   tableGroup("19", "Table WAREHOUSE")
//       .probe("0142", Sql{"select idn from dbo.WAREHOUSE where idn = '-1'",
//                          "select idn from WAREHOUSE where idn = '-1'"})
//       .drop("0143", Sql{"DROP TABLE dbo.WAREHOUSE;", "DROP TABLE WAREHOUSE;"})
//       .create("0146", Sql{kCreateWarehouse, kCreateWarehouseLite})
//       .followUp("0144", Sql{"ALTER TABLE [dbo].[WAREHOUSE] ADD CONSTRAINT ..."})
//       .followUp("0145", Sql{"ALTER TABLE [DBO].[WAREHOUSE] ADD CONSTRAINT ..."})
//       .failure("0147");
//
// (the follow-ups have no SQLite text: the SQLite create already holds those keys).
//
// The general form (what the runner does unless a flag says otherwise):
//   probe succeeds -> done, nothing else runs. Probe fails -> its failure is logged under
//   the probe step, an open transaction is rolled back, every step runs as one unit (a
//   failing statement skips the rest of its unit, is logged under the step name, and the
//   next step runs), each counted step that succeeds adds one to the tally, and the group
//   is done when the tally reaches the completion count; otherwise it probes again in
//   the next cycle.
//
// Kinds only set defaults: tableGroup has completion 1 and its drop step is guarded
// (it runs when the table is missing, failing and logged as on any new database, or when
// the table exists in an older layout; a table that still holds rows is first copied
// aside under a dated name; it never runs when the catalog cannot be asked or the table
// has the current layout); columnGroup's completion is the number of
// counted steps. The departures are flags and actions:
//   step(name, ...)        counted step;  uncounted(name, ...)  step that does not count
//   create / followUp      a table group's create (counted) and the steps that need it
//   a step named ""        its failure is not logged
//   countHere()            inside a unit: count at this point (the step then need not be
//                          counted as a whole), e.g. "counts once the column is added"
//   beginIfNone()          begin a transaction if connected and none is open
//   commitIfOpen(), rollbackIfOpen()
//   openClose(sql)         open a text and close it (a probe inside a unit)
//   executeIfNoRows(lookup, sql), executeIfRows(lookup, sql)   catalog conditions
//   require(lookup, field, value)   the first row's field must equal value, else the unit
//                          ends as "not met" (nothing logged)
//   requireIfRow(...)      the same, but a look-up without rows is "not met" too, not an error
//   .probe(name, {units})  a trial: several actions as the probe, e.g. a trial insert
//                          between beginIfNone() and rollbackIfOpen()
//   .keepTransactionAfterProbe()   no rollback between a failed probe and the steps
//   .onProbeError(Stop)    a failed probe ends the group (StopDone: and sets the mark)
//   .gate(name, {actions}, rollbackName)   entered only when the gate holds; a failing
//                          gate is logged and rolled back, a gate not met is silent
//   .rollbackOnFailure(name)   after the last step added: roll back when it fails
//   .finish(name, {actions})   after all steps (e.g. commit); its failure clears the mark
//   .doneAfterAttempt()    done after one repair attempt, whatever became of it
//   .selfClearing()        the mark is cleared at the start of every cycle
//   .sqlServerOnly()       on SQLite the group is done without touching the database
//   .sqliteOnly()          the mirror: on SQL Server the group is done untouched (the
//                          accounting-side tables that SQL Server sites already have)
//   .custom(fn)            escape hatch: fn(GroupContext&) runs instead of the form above
//
// A bundle of the schedule (several groups entered only while another group is not done)
// is declared in schedule.cpp; units only declare the groups.

#include "db/sql.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace zldr::schema {

class GroupContext;

// Statements are the database layer's, for both engines.
using db::Sql;

struct Action {
    enum class Kind {
        Execute,          // sql
        OpenClose,        // sql opened and closed
        ExecuteIfNoRows,  // look-up sql; then runs when it returns no row
        ExecuteIfRows,    // look-up sql; then runs when it returns a row
        Require,          // look-up sql; its first row's field must equal value
        BeginIfNone,
        CommitIfOpen,
        RollbackIfOpen,
        Count,
    };

    Action() = default;
    Action(Sql s) : kind(Kind::Execute), sql(std::move(s)) {}  // NOLINT: a bare statement is an Execute

    Kind kind = Kind::Execute;
    Sql sql;
    Sql then;
    QString field;
    QVariant value;  // an integer compares as a number, anything else as text
    bool noRowNotMet = false;  // Require: no row reads as an empty value
};

inline Action openClose(Sql sql) {
    Action a(std::move(sql));
    a.kind = Action::Kind::OpenClose;
    return a;
}
inline Action executeIfNoRows(Sql lookup, Sql then) {
    Action a(std::move(lookup));
    a.kind = Action::Kind::ExecuteIfNoRows;
    a.then = std::move(then);
    return a;
}
inline Action executeIfRows(Sql lookup, Sql then) {
    Action a(std::move(lookup));
    a.kind = Action::Kind::ExecuteIfRows;
    a.then = std::move(then);
    return a;
}
inline Action require(Sql lookup, QString field, QVariant value) {
    Action a(std::move(lookup));
    a.kind = Action::Kind::Require;
    a.field = std::move(field);
    a.value = std::move(value);
    return a;
}
inline Action requireIfRow(Sql lookup, QString field, QVariant value) {
    Action a = require(std::move(lookup), std::move(field), std::move(value));
    a.noRowNotMet = true;
    return a;
}
inline Action simpleAction(Action::Kind kind) {
    Action a;
    a.kind = kind;
    return a;
}
inline Action beginIfNone() { return simpleAction(Action::Kind::BeginIfNone); }
inline Action commitIfOpen() { return simpleAction(Action::Kind::CommitIfOpen); }
inline Action rollbackIfOpen() { return simpleAction(Action::Kind::RollbackIfOpen); }
inline Action countHere() { return simpleAction(Action::Kind::Count); }

using Unit = std::vector<Action>;

struct Step {
    enum class Role { Plain, Drop, Create, FollowUp };

    QString name;  // empty: a failure is not logged
    Unit unit;
    bool counted = false;
    Role role = Role::Plain;
    std::optional<QString> rollbackOnFailure;  // roll back after a failure; its own failure logged here
};

enum class GroupKind { Table, Column, Widening, Link };
enum class OnProbeError { RunSteps, Stop, StopDone };

struct Group {
    QString id;
    GroupKind kind = GroupKind::Column;
    QString title;

    bool sqlServerOnly = false;
    bool sqliteOnly = false;
    bool selfClearing = false;

    Unit gate;
    QString gateStep;
    QString gateRollbackStep;
    bool gateErrorSetsDone = false;

    Unit probe;
    QString probeStep;
    bool rollbackAfterProbe = true;
    OnProbeError onProbeError = OnProbeError::RunSteps;

    std::vector<Step> steps;

    Unit finish;
    QString finishStep;

    std::optional<int> completion;  // nothing: the number of counted steps
    bool doneAfterAttempt = false;

    QString failureStep;       // failures of the repair that no step handled
    QString outerFailureStep;  // failures before it (gate, probe handling); falls back to failureStep

    std::function<void(GroupContext&)> custom;

    int completionCount() const;
};

class GroupBuilder {
public:
    GroupBuilder(GroupKind kind, QString id, QString title);

    GroupBuilder& probe(QString step, Sql sql);
    GroupBuilder& probe(QString step, Unit unit);
    GroupBuilder& keepTransactionAfterProbe();
    GroupBuilder& onProbeError(OnProbeError policy);
    GroupBuilder& gate(QString step, Unit unit, QString rollbackStep = {});
    GroupBuilder& gateErrorSetsDone();

    GroupBuilder& drop(QString step, Sql sql);
    GroupBuilder& create(QString step, Sql sql);
    GroupBuilder& create(QString step, Unit unit);
    GroupBuilder& followUp(QString step, Sql sql);
    GroupBuilder& followUp(QString step, Unit unit);
    GroupBuilder& step(QString step, Sql sql);
    GroupBuilder& step(QString step, Unit unit);
    GroupBuilder& uncounted(QString step, Sql sql);
    GroupBuilder& uncounted(QString step, Unit unit);
    GroupBuilder& rollbackOnFailure(QString step);

    GroupBuilder& finish(QString step, Unit unit);
    GroupBuilder& completion(int count);
    GroupBuilder& doneAfterAttempt();
    GroupBuilder& selfClearing();
    GroupBuilder& sqlServerOnly();
    GroupBuilder& sqliteOnly();
    GroupBuilder& failure(QString step, QString outer = {});
    GroupBuilder& custom(std::function<void(GroupContext&)> fn);

    const Group& group() const { return g_; }
    operator Group() const { return g_; }  // NOLINT: units list builders as groups

private:
    GroupBuilder& add(QString name, Unit unit, bool counted, Step::Role role);
    Group g_;
};

inline GroupBuilder tableGroup(QString id, QString title) { return {GroupKind::Table, std::move(id), std::move(title)}; }
inline GroupBuilder columnGroup(QString id, QString title) { return {GroupKind::Column, std::move(id), std::move(title)}; }
inline GroupBuilder wideningGroup(QString id, QString title) { return {GroupKind::Widening, std::move(id), std::move(title)}; }
inline GroupBuilder linkGroup(QString id, QString title) { return {GroupKind::Link, std::move(id), std::move(title)}; }

}  // namespace zldr::schema
