/*
 * Stands in for a database connection by answering each operation from scripted rules. Apart from
 * close(), the operations pass through answer(), which logs the call, checks reachability, then
 * lets the newest matching rule decide between a thrown error and rows; without a match the call
 * simply succeeds. The transaction flag and the table catalog change before or after that step,
 * and this order settles what state a scripted failure leaves behind.
 */
#include "support/scripted_executor.h"

namespace zldr::test {

ScriptedExecutor& ScriptedExecutor::fail(const QString& pattern, const QString& message, int times) {
    Rule r;
    r.pattern = pattern;
    r.failure = true;
    r.message = message;
    r.times = times;
    rules_.push_back(r);
    return *this;
}

ScriptedExecutor& ScriptedExecutor::rows(const QString& pattern, const QStringList& columns,
                                         const std::vector<std::vector<QVariant>>& rows, int times) {
    Rule r;
    r.pattern = pattern;
    r.rows.columns = columns;
    r.rows.rows = rows;
    r.times = times;
    rules_.push_back(r);
    return *this;
}

void ScriptedExecutor::setReachable(bool reachable, const QString& message) {
    reachable_ = reachable;
    unreachableMessage_ = message;
}

void ScriptedExecutor::addTable(const QString& name, const QStringList& columns, qint64 rows) {
    // Keys are upper case, so a catalog method must upper-case its argument before looking here.
    // Adding the same name again replaces the entry.
    tables_[name.toUpper()] = Table{columns, rows};
}

// The result points into rules_ and is good until the next fail() or rows(), which may move the
// rules. Null means that no rule matched.
const ScriptedExecutor::Rule* ScriptedExecutor::answer(const QString& call, const QString& key) {
    // Logged before anything can throw, so failed calls appear in the list too.
    calls << call;
    if (!reachable_) {
        connected_ = false;
        inTransaction_ = false;
        throw db::DbError(unreachableMessage_, {}, db::DbError::Kind::Connection);
    }
    connected_ = true;
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        // A used-up rule is passed over and an older match takes its place: rows("X") followed by
        // fail("X", m, 1) makes the first look-up of X fail and the second return the rows.
        if (it->times == 0 || !key.contains(it->pattern)) continue;
        // A negative count is left alone, so -1 does not run out.
        if (it->times > 0) --it->times;
        markAnswered();  // an error message is an answer too
        // A failing log-in is a connection failure; any other rule a statement's.
        if (it->failure)
            throw db::DbError(it->message, {},
                              key == QLatin1String("#open") ? db::DbError::Kind::Connection : db::DbError::Kind::Statement);
        return &*it;
    }
    markAnswered();
    return nullptr;
}

void ScriptedExecutor::open() { answer(QStringLiteral("open"), QStringLiteral("#open")); }

void ScriptedExecutor::close() {
    calls << QStringLiteral("close");
    connected_ = false;
    inTransaction_ = false;
}

// A rows rule that matches here just means success, but it still uses up one of its times.
void ScriptedExecutor::execute(const QString& sql) { answer(QStringLiteral("exec ") + sql, sql); }

void ScriptedExecutor::probe(const QString& sql) { answer(QStringLiteral("probe ") + sql, sql); }

schema::LookupRows ScriptedExecutor::lookup(const QString& sql) {
    const Rule* r = answer(QStringLiteral("lookup ") + sql, sql);
    return r ? r->rows : schema::LookupRows{};
}

void ScriptedExecutor::begin() {
    // Thrown before answer(), so a nested begin is not logged and uses up no rule.
    if (inTransaction_) throw db::DbError(QStringLiteral("A transaction is already active"));
    answer(QStringLiteral("begin"), QStringLiteral("#begin"));
    inTransaction_ = true;
}

void ScriptedExecutor::commit() {
    answer(QStringLiteral("commit"), QStringLiteral("#commit"));
    // Skipped when a rule makes the commit fail: the transaction stays open and can still be
    // rolled back.
    inTransaction_ = false;
}

void ScriptedExecutor::rollback() {
    // Cleared first, so the transaction is over even when the rollback itself fails.
    inTransaction_ = false;
    answer(QStringLiteral("rollback"), QStringLiteral("#rollback"));
}

bool ScriptedExecutor::tableExists(const QString& table) {
    answer(QStringLiteral("tableExists ") + table, QStringLiteral("#catalog"));
    return tables_.contains(table.toUpper());
}

bool ScriptedExecutor::columnExists(const QString& table, const QString& column) {
    answer(QStringLiteral("columnExists %1.%2").arg(table, column), QStringLiteral("#catalog"));
    const auto it = tables_.constFind(table.toUpper());
    return it != tables_.constEnd() && it->columns.contains(column, Qt::CaseInsensitive);
}

qint64 ScriptedExecutor::rowCount(const QString& table) {
    answer(QStringLiteral("rowCount ") + table, QStringLiteral("#catalog"));
    // An unknown table yields a default entry and thus 0.
    return tables_.value(table.toUpper()).rows;
}

void ScriptedExecutor::copyTable(const QString& from, const QString& to) {
    answer(QStringLiteral("copy %1 -> %2").arg(from, to), QStringLiteral("#catalog"));
    tables_[to.toUpper()] = tables_.value(from.toUpper());
}

void ScriptedExecutor::ping() { answer(QStringLiteral("ping"), QStringLiteral("#ping")); }

}  // namespace zldr::test
