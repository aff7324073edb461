/*
 * Brings the database schema up to date by running the groups of a schedule, each at most until it
 * is done. GroupRunner keeps one slot per group with its done flag, so runSchedule can be called
 * again and takes up only what is unfinished. For a group in the general form, the gate decides
 * whether to go on, a passing probe completes it, and otherwise the steps run and their tally
 * decides. GroupContext executes the units and turns exceptions into outcomes, except for a lost
 * connection, which is rethrown through all levels and ends the pass.
 */
#include "schema/runner.h"

#include "host/notices.h"

#include <QDateTime>
#include <QRegularExpression>

namespace zldr::schema {

namespace {

// A null never matches. Against an integer the value is compared as a number, so " 01 " equals 1
// while "1.0" does not parse and fails; other types are compared as exact, case-sensitive text.
bool sameValue(const QVariant& actual, const QVariant& wanted) {
    if (actual.isNull()) return false;
    if (db::IsIntegerType(wanted.typeId())) {
        bool ok = false;
        const qint64 n = actual.toString().trimmed().toLongLong(&ok);
        return ok && n == wanted.toLongLong();
    }
    return actual.toString() == wanted.toString();
}

// The probe text the guard reads: the first statement of the probe that runs here.
const QString* probeText(const Group& g, db::Engine engine) {
    for (const Action& a : g.probe) {
        if (a.kind != Action::Kind::OpenClose && a.kind != Action::Kind::Execute) continue;
        if (const QString* t = a.sql.textFor(engine)) return t;
    }
    return nullptr;
}

// Inside a catch block: a lost connection ends the cycle; it is no failure of the step
// that met it.
void rethrowIfConnectionLost(const std::exception& e) {
    if (const auto* d = dynamic_cast<const db::DbError*>(&e); d && d->connectionFailure()) throw;
}

}  // namespace

QString SchemaErrorText(const QString& step, const QString& message) {
    return QStringLiteral("Ошибка обновления ") + step + QLatin1Char('\r') + QString(21, QLatin1Char(' ')) + message;
}

// An empty result means that the row or column is missing, while a database null comes back as a
// null QVariant. Require depends on the difference: the first is an error, the second just a
// condition not met.
std::optional<QVariant> LookupRows::value(std::size_t row, const QString& column) const {
    if (row >= rows.size()) return std::nullopt;
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(column, Qt::CaseInsensitive) == 0) {
            if (static_cast<std::size_t>(i) >= rows[row].size()) return std::nullopt;
            return rows[row][static_cast<std::size_t>(i)];
        }
    }
    return std::nullopt;
}

// "select BEGIN_SHELF_LIFE, TTYPE from dbo.WAREHOUSE where idn = '-1'" gives the table WAREHOUSE
// and the columns BEGIN_SHELF_LIFE, TTYPE and idn. The WHERE column is added because the probe
// fails without it too. A list with * or count(*) gives no target, and the guarded drop then
// leaves the table alone.
std::optional<ProbeTarget> ParseProbe(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*select\s+(.+?)\s+from\s+(?:\[?\w+\]?\.)?\[?(\w+)\]?(?:\s+where\s+\[?(\w+)\]?)?)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ident(QStringLiteral(R"(^\[?(\w+)\]?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    ProbeTarget t;
    t.table = m.captured(2);
    for (const QString& part : m.captured(1).split(QLatin1Char(','))) {
        const auto c = ident.match(part.trimmed());
        if (!c.hasMatch()) return std::nullopt;  // an expression: cannot tell which columns it needs
        t.columns << c.captured(1);
    }
    const QString where = m.captured(3);
    if (!where.isEmpty() && !t.columns.contains(where, Qt::CaseInsensitive)) t.columns << where;
    return t;
}

// ---- GroupContext

void GroupContext::log(const QString& text) const { log_(text); }

void GroupContext::logSchemaError(const QString& step, const QString& message) const {
    log_(SchemaErrorText(step, message));
}

void GroupContext::logProbeMiss(const QString& step, const QString& message) const {
    probeMissLog_(SchemaErrorText(step, message));
}

// Actions run in order up to the first one that fails or is not met; what earlier ones did is not
// undone here. An action without text for the engine is passed over, so a unit made only of such
// actions succeeds.
UnitOutcome GroupContext::run(const Unit& unit) {
    StatementExecutor& ex = executor_;
    const db::Engine engine = ex.engine();
    for (const Action& a : unit) {
        try {
            ex.throwIfStopped();
            switch (a.kind) {
            case Action::Kind::Execute:
                if (const QString* t = a.sql.textFor(engine)) ex.execute(*t);
                break;
            case Action::Kind::OpenClose:
                if (const QString* t = a.sql.textFor(engine)) ex.probe(*t);
                break;
            case Action::Kind::ExecuteIfNoRows:
            case Action::Kind::ExecuteIfRows: {
                const QString* t = a.sql.textFor(engine);
                if (!t) break;
                const bool none = ex.lookup(*t).empty();
                // Both kinds share this test: with no rows, none is true and only ExecuteIfNoRows
                // goes on; with rows, only ExecuteIfRows does.
                if (none == (a.kind == Action::Kind::ExecuteIfNoRows)) {
                    if (const QString* then = a.then.textFor(engine)) ex.execute(*then);
                }
                break;
            }
            case Action::Kind::Require: {
                const QString* t = a.sql.textFor(engine);
                if (!t) break;
                const LookupRows rows = ex.lookup(*t);
                if (rows.empty() && a.noRowNotMet) return {UnitOutcome::Result::NotMet, {}};
                if (rows.empty()) return {UnitOutcome::Result::Error, QStringLiteral("Запрос не вернул ни одной строки")};
                const auto v = rows.value(0, a.field);
                if (!v) return {UnitOutcome::Result::Error, QStringLiteral("Поле не найдено: ") + a.field};
                if (!sameValue(*v, a.value)) return {UnitOutcome::Result::NotMet, {}};
                break;
            }
            case Action::Kind::BeginIfNone:
                if (ex.isConnected() && !ex.inTransaction()) ex.begin();
                break;
            case Action::Kind::CommitIfOpen:
                if (ex.inTransaction()) ex.commit();
                break;
            case Action::Kind::RollbackIfOpen:
                if (ex.inTransaction()) ex.rollback();
                break;
            case Action::Kind::Count:
                // Counts at once, so the tally keeps this point even if a later action of the same
                // unit fails.
                ++tally;
                break;
            }
        } catch (const std::exception& e) {
            rethrowIfConnectionLost(e);
            return {UnitOutcome::Result::Error, db::ErrorMessage(e)};
        }
    }
    return {};
}

bool GroupContext::runLogged(const QString& step, const Unit& unit) {
    const UnitOutcome o = run(unit);
    if (o.result == UnitOutcome::Result::Error && !step.isEmpty()) logSchemaError(step, o.message);
    return o.ok();
}

void GroupContext::rollbackIfOpen(const QString& step) {
    try {
        if (executor_.inTransaction()) executor_.rollback();
    } catch (const std::exception& e) {
        rethrowIfConnectionLost(e);
        if (!step.isEmpty()) logSchemaError(step, db::ErrorMessage(e));
    }
}

// ---- GroupRunner

GroupRunner::GroupRunner(StatementExecutor& executor, Schedule schedule, LogFn log, LogFn probeMissLog)
    : executor_(executor), schedule_(std::move(schedule)), log_(std::move(log)), probeMissLog_(std::move(probeMissLog)) {
    // The fallback for misses has to be chosen before log_ gets its own default. In the other
    // order log_ would never be empty here, and misses would lose their ProbeMiss kind when
    // neither function is given.
    if (!probeMissLog_)
        probeMissLog_ = log_ ? log_ : [](const QString& text) { LogNotice(text, LogLineKind::ProbeMiss); };
    if (!log_) log_ = [](const QString& text) { LogNotice(text); };
    // Slots point into schedule_, so its groups must not be moved or replaced afterwards. Members
    // of a bundle get consecutive slots in the order that runSchedule counts on.
    for (const ScheduleEntry& e : schedule_) {
        if (const auto* g = std::get_if<Group>(&e)) {
            slots_.push_back({g});
        } else {
            for (const Group& member : std::get<Bundle>(e).groups) slots_.push_back({&member});
        }
    }
}

GroupRunner::Slot* GroupRunner::find(const QString& groupId) {
    for (Slot& s : slots_)
        if (s.group->id == groupId) return &s;
    return nullptr;
}

const GroupRunner::Slot* GroupRunner::find(const QString& groupId) const {
    return const_cast<GroupRunner*>(this)->find(groupId);
}

bool GroupRunner::isDone(const QString& groupId) const {
    const Slot* s = find(groupId);
    return s && s->done;
}

void GroupRunner::runSchedule(std::stop_token stop) {
    std::size_t i = 0;
    for (const ScheduleEntry& e : schedule_) {
        if (stop.stop_requested()) return;
        if (std::holds_alternative<Group>(e)) {
            runGroup(slots_[i++]);
            continue;
        }
        const Bundle& b = std::get<Bundle>(e);
        const Slot* guard = find(b.unlessDone);
        if (!guard || !guard->done)
            for (std::size_t k = 0; k < b.groups.size() && !stop.stop_requested(); ++k) runGroup(slots_[i + k]);
        // Advances past the bundle even when it was skipped. A bundle of three starting at slot 4
        // owns slots 4 to 6, and the next entry must find slot 7.
        i += b.groups.size();
    }
}

void GroupRunner::runGroup(Slot& slot) {
    const Group& g = *slot.group;
    if (g.selfClearing) slot.done = false;
    if (slot.done) return;
    // A group for the other engine is marked done rather than left open, so a bundle that depends
    // on it through unlessDone sees it as finished.
    if (g.sqlServerOnly && executor_.engine() != db::Engine::Mssql) {
        slot.done = true;
        return;
    }
    if (g.sqliteOnly && executor_.engine() != db::Engine::Sqlite) {
        slot.done = true;
        return;
    }
    GroupContext ctx(executor_, log_, probeMissLog_, slot.done);
    try {
        if (g.custom)
            g.custom(ctx);
        else
            runGeneralForm(g, ctx);
    } catch (const std::exception& e) {
        rethrowIfConnectionLost(e);
        const QString& step = g.outerFailureStep.isEmpty() ? g.failureStep : g.outerFailureStep;
        if (!step.isEmpty()) ctx.logSchemaError(step, db::ErrorMessage(e));
        slot.done = false;
    }
}

void GroupRunner::runGeneralForm(const Group& g, GroupContext& ctx) {
    using R = UnitOutcome::Result;
    if (!g.gate.empty()) {
        const UnitOutcome o = ctx.run(g.gate);
        if (!o.ok()) {
            const bool error = o.result == R::Error;
            if (error) {
                if (!g.gateStep.isEmpty()) ctx.logSchemaError(g.gateStep, o.message);
                ctx.rollbackIfOpen(g.gateRollbackStep.isEmpty() ? g.failureStep : g.gateRollbackStep);
            }
            // A gate that is simply not met leaves the group open without a log line, and it is
            // tried again in the next pass. Only an error can close it, and only if the group asks
            // for that.
            ctx.setDone(error && g.gateErrorSetsDone);
            return;
        }
    }

    if (!g.probe.empty()) {
        const UnitOutcome o = ctx.run(g.probe);
        if (o.ok()) {
            ++probesPassed_;
            ctx.setDone(true);
            return;
        }
        // A probe that ran but did not meet its condition goes straight to the steps without a log
        // line; onProbeError applies to errors alone.
        if (o.result == R::Error) {
            if (!g.probeStep.isEmpty()) ctx.logProbeMiss(g.probeStep, o.message);
            if (g.onProbeError != OnProbeError::RunSteps) {
                ctx.rollbackIfOpen(g.failureStep);
                ctx.setDone(g.onProbeError == OnProbeError::StopDone);
                return;
            }
        }
    }

    try {
        if (!g.probe.empty() && g.rollbackAfterProbe && executor_.inTransaction()) executor_.rollback();
        ctx.tally = 0;
        bool created = false;
        // A failing step does not stop the ones after it. If the group needs a count of 3 and one
        // of three counted steps fails, the tally is 2, the group stays open and the next pass
        // starts again from the gate and probe.
        for (const Step& step : g.steps) runStep(g, step, ctx, created);
        if (!g.finish.empty()) {
            const UnitOutcome o = ctx.run(g.finish);
            if (!o.ok()) {
                const QString& step = g.finishStep.isEmpty() ? g.failureStep : g.finishStep;
                if (o.result == R::Error && !step.isEmpty()) ctx.logSchemaError(step, o.message);
                ctx.setDone(false);
                return;
            }
        }
        ctx.setDone(g.doneAfterAttempt || ctx.tally >= g.completionCount());
    } catch (const std::exception& e) {
        rethrowIfConnectionLost(e);
        if (!g.failureStep.isEmpty()) ctx.logSchemaError(g.failureStep, db::ErrorMessage(e));
        ctx.setDone(false);
    }
}

void GroupRunner::runStep(const Group& g, const Step& step, GroupContext& ctx, bool& created) {
    // Follow-ups belong to a table created in this pass. If the create failed, for instance
    // because the drop was withheld and the table still exists, they are skipped.
    if (step.role == Step::Role::FollowUp && !created) return;
    if (step.role == Step::Role::Drop) {
        runGuardedDrop(g, step, ctx);
        return;
    }
    const UnitOutcome o = ctx.run(step.unit);
    if (o.ok()) {
        if (step.counted) ++ctx.tally;
        if (step.role == Step::Role::Create) created = true;
        return;
    }
    if (o.result != UnitOutcome::Result::Error) return;
    if (!step.name.isEmpty()) ctx.logSchemaError(step.name, o.message);
    // The optional holds the step name under which a failed rollback is logged; an empty name
    // keeps that failure silent.
    if (step.rollbackOnFailure) ctx.rollbackIfOpen(*step.rollbackOnFailure);
}

// A drop clears away a table of an older layout. It must never follow a probe that failed
// for another reason (lost connection, time-out, lock), and rows of the older layout are
// kept in a dated copy.
void GroupRunner::runGuardedDrop(const Group& g, const Step& step, GroupContext& ctx) {
    const QString* text = probeText(g, executor_.engine());
    const auto target = text ? ParseProbe(*text) : std::nullopt;
    if (!target) return;
    try {
        // No table: the drop destroys nothing; it fails and is logged as on any new database.
        if (!executor_.tableExists(target->table)) {
            const UnitOutcome o = ctx.run(step.unit);
            if (o.result == UnitOutcome::Result::Error && !step.name.isEmpty()) ctx.logProbeMiss(step.name, o.message);
            return;
        }
        // A table counts as older only if it lacks a column that the probe names. If all are
        // present, the probe failed for some other reason, such as a time-out, and the table is
        // kept.
        bool older = false;
        for (const QString& column : target->columns) {
            if (!executor_.columnExists(target->table, column)) {
                older = true;
                break;
            }
        }
        if (!older) return;
        const qint64 rows = executor_.rowCount(target->table);
        if (rows == 0) {
            ctx.runLogged(step.name, step.unit);
            return;
        }
        const QString aside = target->table + QLatin1Char('_') +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        // Copy and drop must take effect together. If a transaction is already open, they join it,
        // and its commit or rollback is left to whoever began it.
        const bool own = !executor_.inTransaction() && executor_.isConnected();
        if (own) executor_.begin();
        try {
            executor_.copyTable(target->table, aside);
            const UnitOutcome o = ctx.run(step.unit);
            // Turns the failed outcome into an exception so that the handler below also takes back
            // the copy just made.
            if (!o.ok()) throw db::DbError(o.message);
            if (own) executor_.commit();
        } catch (const std::exception&) {
            try {
                if (own && executor_.inTransaction()) executor_.rollback();
            } catch (const std::exception&) {
                // the copy's failure is the one worth logging
            }
            // The inner handler has ended by now, so this rethrows the failure of the copy or drop
            // and not one from the rollback.
            throw;
        }
        ctx.log(QStringLiteral("Таблица %1 прежнего вида (строк: %2) сохранена как %3")
                    .arg(target->table)
                    .arg(rows)
                    .arg(aside));
    } catch (const std::exception& e) {
        rethrowIfConnectionLost(e);
        if (!step.name.isEmpty()) ctx.logSchemaError(step.name, db::ErrorMessage(e));
    }
}

}  // namespace zldr::schema
