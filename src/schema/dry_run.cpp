/*
 * Works out, group by group, what the next schema cycle would do, by asking the database questions
 * and writing down the statements a real cycle would send. PlanNextCycle walks the schedule and
 * hands each group to one Planner, which runs the group's gate and probe through GroupContext and,
 * unless the probe finds the work in place, walks the steps to collect their texts. The questions
 * go out through QueryOnlyExecutor, whose read() tests a text before sending it. Planner applies
 * the same IsReadOnlyQuery test beforehand, so a write is listed in the plan instead of ending in
 * a refusal.
 */
#include "schema/dry_run.h"

#include "schema/read_only_sql.h"

namespace zldr::schema {

namespace {

using Clock = std::chrono::steady_clock;

// Names reach the catalog texts only after this check, so they need no quoting.
QString plainName(const QString& name) {
    // The loop below finds no character to reject in an empty name, so that case needs its own
    // test.
    if (name.isEmpty()) throw db::DbError(QStringLiteral("Пустое имя таблицы"));
    // A name such as SETTING_20240101 passes; dbo.SETTING fails at the dot, and a bracket, quote
    // or space fails too, so a name cannot end the quoted identifier it is placed in.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) throw db::DbError(QStringLiteral("Недопустимое имя таблицы: ") + name);
    return name;
}

const db::Sql kPing{QStringLiteral("select 1"), QStringLiteral("select 1")};
// Both texts count real tables only, not views. The SQLite text lowers both sides, so "Setting"
// finds SETTING there.
const db::Sql kTableExists{
    QStringLiteral("select count(*) from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA = 'dbo' "
                   "and TABLE_TYPE = 'BASE TABLE' and TABLE_NAME = ?"),
    QStringLiteral("select count(*) from sqlite_master where type = 'table' and lower(name) = lower(?)")};
const db::Sql kColumnExists{
    QStringLiteral("select count(*) from INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = 'dbo' "
                   "and TABLE_NAME = ? and COLUMN_NAME = ?"),
    QStringLiteral("select count(*) from pragma_table_info(?) where lower(name) = lower(?)")};
// %1: a table name checked by plainName.
const db::Sql kRowCount{QStringLiteral("select count(*) from [dbo].[%1]"), QStringLiteral("select count(*) from \"%1\"")};

// Works on a copy, because the templates are shared constants and must keep their %1 for the next
// table. The SQLite text is optional and is filled only when there is one.
db::Sql filled(const db::Sql& t, const QString& table) {
    db::Sql s = t;
    s.mssql = s.mssql.arg(table);
    if (s.sqlite) s.sqlite = s.sqlite->arg(table);
    return s;
}

// Inside a catch block: a lost connection ends the plan.
void rethrowIfConnectionLost(const std::exception& e) {
    // The bare throw passes on the exception being handled with its own type, so it is valid only
    // while a handler is active. Any other error returns normally, and the caller turns it into a
    // line of the plan.
    if (const auto* d = dynamic_cast<const db::DbError*>(&e); d && d->connectionFailure()) throw;
}

bool sameValue(const QVariant& actual, const QVariant& wanted) {
    // A null matches nothing, not even a wanted null.
    if (actual.isNull()) return false;
    if (db::IsIntegerType(wanted.typeId())) {
        bool ok = false;
        // Integers are compared through their text, so a column that arrives as the string " 3 "
        // still equals 3. Text that is not a whole number, such as "3.0" or "abc", fails to parse
        // and counts as different.
        const qint64 n = actual.toString().trimmed().toLongLong(&ok);
        return ok && n == wanted.toLongLong();
    }
    return actual.toString() == wanted.toString();
}

// Gives null both for a missing text and for a blank one, so callers have one test for "nothing to
// run on this dialect". The pointer refers to the Sql passed in and must not outlive it.
const QString* textOf(const Sql& sql, db::Engine dialect) {
    const QString* t = sql.textFor(dialect);
    return t && !t->trimmed().isEmpty() ? t : nullptr;
}

// A text that writes, named by its first statement that is not a transaction's begin or
// end ("BEGIN TRANSACTION; insert ..." is shown as the insert).
QString writeName(const QString& text) {
    for (const QString& piece : SplitStatements(text)) {
        const std::vector<SqlToken> t = SqlTokens(piece);
        if (!t.empty() && (t[0].isWord("BEGIN") || t[0].isWord("COMMIT") || t[0].isWord("ROLLBACK"))) continue;
        return FirstLine(piece, 70);
    }
    // Reached when each piece is only a transaction's begin or end, or when there are no pieces;
    // the whole text then serves as the name.
    return FirstLine(text, 70);
}

// The first text of a unit that is not a plain query; empty when the unit only reads.
QString firstWrite(const Unit& unit, db::Engine dialect) {
    // The conditional text in then is examined as well as the main one, because running the unit
    // could send either.
    for (const Action& a : unit)
        for (const Sql* sql : {&a.sql, &a.then})
            if (const QString* t = textOf(*sql, dialect); t && !IsReadOnlyQuery(*t)) return writeName(*t);
    return {};
}

class Planner {
public:
    // The dialect comes from the executor and not from the connection, so the texts picked here
    // are the ones the executor's own catalog questions use.
    explicit Planner(QueryOnlyExecutor& ex) : ex_(ex), dialect_(ex.engine()) {}

    GroupPlan plan(const Group& g) {
        // Present is only a starting value; each return path below sets the outcome again.
        GroupPlan p{g.id, g.title, GroupPlan::Outcome::Present, {}, {}};
        bool done = false;
        GroupContext ctx(ex_, quiet_, quiet_, done);
        using R = UnitOutcome::Result;
        if (!g.gate.empty()) {
            // The whole gate is examined before any of it runs, so a gate with a write in its
            // second action does not get its first one sent either.
            if (const QString w = firstWrite(g.gate, dialect_); !w.isEmpty())
                return notTried(p, QStringLiteral("its condition writes (%1)").arg(w));
            const UnitOutcome o = ctx.run(g.gate);
            if (o.result == R::NotMet) return outcome(p, GroupPlan::Outcome::NothingToDo, QStringLiteral("its condition does not hold"));
            if (o.result == R::Error) return outcome(p, GroupPlan::Outcome::Waits, QStringLiteral("its condition cannot be asked: ") + o.message);
        }
        if (!g.probe.empty()) {
            if (const QString w = firstWrite(g.probe, dialect_); !w.isEmpty())
                return notTried(p, QStringLiteral("its check is a trial write (%1): even rolled back it would fire the "
                                                  "table's triggers and use up identity values")
                                       .arg(w));
            const UnitOutcome o = ctx.run(g.probe);
            if (o.ok()) return outcome(p, GroupPlan::Outcome::Present, QStringLiteral("present"));
            // A failed probe stops the group here unless it is marked RunSteps; then the failure
            // counts like missing work, and its message is kept as the reason for the steps
            // planned below.
            if (o.result == R::Error && g.onProbeError != OnProbeError::RunSteps)
                return outcome(p, GroupPlan::Outcome::Waits, QStringLiteral("its look-up failed: ") + o.message);
            p.detail = o.result == R::Error ? o.message : QStringLiteral("its look-up says so");
        } else {
            p.detail = QStringLiteral("runs at every start");
        }
        planSteps(g, p);
        // An empty step list means two things. After a probe that did not find the work, it is a
        // gap that no step would fill; without a probe, the steps' own look-ups found nothing left
        // to do, which is the case below.
        if (p.steps.empty() && !g.probe.empty())
            return outcome(p, GroupPlan::Outcome::NoRepair,
                           p.detail + QStringLiteral("; no step of the group runs on this database, so the schema worker "
                                                     "does not make what is missing"));
        if (p.steps.empty()) return outcome(p, GroupPlan::Outcome::NothingToDo, QStringLiteral("every step finds its work there"));
        p.outcome = GroupPlan::Outcome::WouldRun;
        return p;
    }

private:
    static GroupPlan& outcome(GroupPlan& p, GroupPlan::Outcome o, const QString& detail) {
        p.outcome = o;
        p.detail = detail;
        return p;
    }
    static GroupPlan& notTried(GroupPlan& p, const QString& why) { return outcome(p, GroupPlan::Outcome::NotTried, why); }

    void planSteps(const Group& g, GroupPlan& p) {
        bool created = false;
        for (const Step& step : g.steps) {
            // A follow-up step counts only after an earlier Create step of this group has put
            // something in the plan, so the order of g.steps matters. If the Create step has no
            // text for this dialect, its follow-ups are left out as well.
            if (step.role == Step::Role::FollowUp && !created) continue;
            StepPlan sp{step.name, {}};
            if (step.role == Step::Role::Drop)
                planDrop(g, step, sp);
            else
                planUnit(step.unit, sp);
            // A step with no lines is dropped, which is what lets plan() use an empty p.steps as
            // "nothing would run".
            if (sp.would.isEmpty()) continue;
            if (step.role == Step::Role::Create) created = true;
            p.steps.push_back(std::move(sp));
        }
    }

    // What the runner's guarded drop would do: nothing unless the table is there in an
    // older layout; then its rows are kept under a dated name first.
    void planDrop(const Group& g, const Step& step, StepPlan& sp) {
        // Takes the first OpenClose or Execute action of the probe that has a text for this
        // dialect; ParseProbe reads from it the table and the columns the current layout needs.
        const QString* probe = nullptr;
        for (const Action& a : g.probe) {
            if (a.kind != Action::Kind::OpenClose && a.kind != Action::Kind::Execute) continue;
            if ((probe = a.sql.textFor(dialect_))) break;
        }
        const auto target = probe ? ParseProbe(*probe) : std::nullopt;
        // Without a table and columns to compare, the layout cannot be judged, so the step adds
        // nothing to the plan.
        if (!target) return;
        try {
            if (!ex_.tableExists(target->table)) return;  // nothing to drop; the worker logs a harmless failure
            QStringList missing;
            for (const QString& column : target->columns)
                if (!ex_.columnExists(target->table, column)) missing << column;
            // Every column the probe names is there, so the table is of the current layout and
            // stays.
            if (missing.isEmpty()) return;
            const qint64 rows = ex_.rowCount(target->table);
            const QString why = QStringLiteral("%1 is of an older layout (no %2)").arg(target->table, missing.join(QStringLiteral(", ")));
            // For a table X with 12 rows that lacks columns A and B this gives "X is of an older
            // layout (no A, B): keeps its 12 rows as X_<date>_<time>, then drops it". The arg()
            // call applies to the second literal only, not to the text already in why.
            sp.would << (rows == 0 ? why + QStringLiteral(": drops it")
                                   : why + QStringLiteral(": keeps its %1 rows as %2_<date>_<time>, then drops it").arg(QString::number(rows), target->table));
            for (const Action& a : step.unit)
                if (const QString* t = textOf(a.sql, dialect_)) sp.would << FirstLine(*t);
        } catch (const std::exception& e) {
            rethrowIfConnectionLost(e);
            sp.would << QStringLiteral("cannot tell whether it drops %1: %2").arg(target->table, db::ErrorMessage(e));
        }
    }

    // The statements of a unit that would run, its look-ups asked on the way. A look-up
    // that fails ends the unit there, as in the runner.
    void planUnit(const Unit& unit, StepPlan& sp) {
        // Only look-ups reach the database here; an Execute is just listed. A later look-up in the
        // same unit therefore sees the database as it is now, without the effect of the statements
        // listed before it.
        for (const Action& a : unit) {
            const QString* t = textOf(a.sql, dialect_);
            if (!t) continue;
            try {
                switch (a.kind) {
                case Action::Kind::Execute:
                    sp.would << FirstLine(*t);
                    break;
                case Action::Kind::OpenClose:
                    // A trial write is listed like an Execute; sending it would only make the
                    // executor refuse it.
                    if (!IsReadOnlyQuery(*t)) {
                        sp.would << FirstLine(*t);
                        break;
                    }
                    ex_.probe(*t);
                    break;
                case Action::Kind::ExecuteIfNoRows:
                case Action::Kind::ExecuteIfRows: {
                    const QString* then = textOf(a.then, dialect_);
                    // When the condition itself writes, its answer cannot be known, so both it and
                    // the statement that depends on it are listed.
                    if (!IsReadOnlyQuery(*t)) {
                        sp.would << FirstLine(*t);
                        if (then) sp.would << FirstLine(*then);
                        break;
                    }
                    const bool none = ex_.lookup(*t).empty();
                    // One comparison serves both kinds: no rows with ExecuteIfNoRows gives true ==
                    // true, and some rows with ExecuteIfRows gives false == false. The two mixed
                    // cases differ and list nothing.
                    if (then && none == (a.kind == Action::Kind::ExecuteIfNoRows)) sp.would << FirstLine(*then);
                    break;
                }
                case Action::Kind::Require: {
                    const LookupRows rows = ex_.lookup(*t);
                    // An unmet requirement ends the unit quietly, but lines already collected from
                    // earlier actions stay in the plan.
                    if (rows.empty() && a.noRowNotMet) return;
                    const auto v = rows.empty() ? std::nullopt : rows.value(0, a.field);
                    if (!v) {
                        sp.would << QStringLiteral("stops at its look-up, which gives no %1: %2").arg(a.field, FirstLine(*t));
                        return;
                    }
                    if (!sameValue(*v, a.value)) return;
                    break;
                }
                default:
                    break;
                }
            } catch (const std::exception& e) {
                rethrowIfConnectionLost(e);
                sp.would << QStringLiteral("stops at %1: %2").arg(FirstLine(*t, 60), db::ErrorMessage(e));
                return;
            }
        }
    }

    QueryOnlyExecutor& ex_;
    const db::Engine dialect_;
    // Given to GroupContext for both of its log functions, so what it logs about a gate or probe
    // is discarded.
    const LogFn quiet_ = [](const QString&) {};
};

}  // namespace

// ---- QueryOnlyExecutor

QueryOnlyExecutor::QueryOnlyExecutor(db::Connection& connection, db::Engine dialect)
    : connection_(connection), dialect_(dialect) {}

db::StatementList QueryOnlyExecutor::Statements() {
    const QString f = QStringLiteral("schema dry run");
    // The row count is listed with a sample table name, since the bare template with %1 is not a
    // statement that could run.
    return {{f, QStringLiteral("ping"), kPing},
            {f, QStringLiteral("table exists"), kTableExists},
            {f, QStringLiteral("column exists"), kColumnExists},
            {f, QStringLiteral("row count"), filled(kRowCount, QStringLiteral("SETTING"))}};
}

void QueryOnlyExecutor::open() {
    throwIfStopped();
    connection_.open();
    markAnswered();
}

void QueryOnlyExecutor::requireQuery(const QString& sql) {
    if (IsReadOnlyQuery(sql)) return;
    // Recorded before the throw, so refused() still shows the text when a caller catches the
    // error.
    refused_ << sql;
    throw db::DbError(QStringLiteral("not sent: the dry run sends queries only"), sql);
}

LookupRows QueryOnlyExecutor::read(const QString& sql, const QStringList& params) {
    // The order matters: a refused text fails before a connection is opened for it, and after a
    // stop request nothing is opened or sent.
    requireQuery(sql);
    throwIfStopped();
    if (!connection_.isOpen()) open();
    db::Statement s(connection_);
    s.setText(sql);
    for (const QString& p : params) s.addText(p);
    s.open();
    LookupRows rows;
    rows.columns = s.columnNames();
    // Rows are copied out in full before the statement closes, so the result stays usable when the
    // next question goes out on the same connection.
    for (; !s.atEnd(); s.next()) {
        std::vector<QVariant> row;
        row.reserve(static_cast<std::size_t>(s.fieldCount()));
        for (int i = 0; i < s.fieldCount(); ++i) row.push_back(s.field(i).toVariant());
        rows.rows.push_back(std::move(row));
    }
    s.close();
    markAnswered();
    return rows;
}

void QueryOnlyExecutor::execute(const QString& sql) { (void)read(sql, {}); }

void QueryOnlyExecutor::probe(const QString& sql) { (void)read(sql, {}); }

LookupRows QueryOnlyExecutor::lookup(const QString& sql) { return read(sql, {}); }

qint64 QueryOnlyExecutor::count(const db::Sql& sql, const QStringList& params) {
    // The text is chosen by dialect_ and passed on as a plain string, because the connection's
    // engine may differ. The dereference needs a text for that dialect; the constants used here
    // have both.
    const LookupRows rows = read(*sql.textFor(dialect_), params);
    return rows.empty() || rows.rows[0].empty() ? 0 : rows.rows[0][0].toLongLong();
}

bool QueryOnlyExecutor::tableExists(const QString& table) { return count(kTableExists, {table}) > 0; }

bool QueryOnlyExecutor::columnExists(const QString& table, const QString& column) {
    return count(kColumnExists, {table, column}) > 0;
}

qint64 QueryOnlyExecutor::rowCount(const QString& table) { return count(filled(kRowCount, plainName(table)), {}); }

void QueryOnlyExecutor::copyTable(const QString& from, const QString& to) {
    // No SQL text exists at this point, so a short description goes on the refused list instead.
    refused_ << QStringLiteral("copy %1 to %2").arg(from, to);
    throw db::DbError(QStringLiteral("not done: the dry run copies no table"));
}

void QueryOnlyExecutor::ping() { (void)count(kPing, {}); }

// ---- the plan

std::vector<GroupPlan> PlanNextCycle(QueryOnlyExecutor& executor, const Schedule& schedule, Clock::time_point deadline) {
    Planner planner(executor);
    const db::Engine dialect = executor.engine();
    std::vector<GroupPlan> plans;
    auto add = [&](const Group& g) {
        // The dialect is tested before the deadline, so a group that does not belong to this
        // database is not reported as out of time.
        if (g.sqlServerOnly && dialect != db::Engine::Mssql) return;
        if (g.sqliteOnly && dialect != db::Engine::Sqlite) return;
        // The clock is read only between groups: one that starts just before the deadline is still
        // planned to its end, so the call can run past it.
        if (Clock::now() > deadline) {
            plans.push_back({g.id, g.title, GroupPlan::Outcome::OutOfTime, QStringLiteral("the check's time was spent"), {}});
            return;
        }
        plans.push_back(planner.plan(g));
    };
    // The first cycle of a process enters every bundle: the group that guards it is not
    // done yet.
    for (const ScheduleEntry& e : schedule) {
        // An entry is either a single group or a bundle; a bundle's members are added in their own
        // order, so the plan is one flat list in schedule order.
        if (const auto* g = std::get_if<Group>(&e)) add(*g);
        else
            for (const Group& member : std::get<Bundle>(e).groups) add(member);
    }
    return plans;
}

}  // namespace zldr::schema
