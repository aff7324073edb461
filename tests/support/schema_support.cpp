/*
 * Runs schema groups and checks what they did, either against a scripted executor or on a real
 * SQLite file. For the scripted side, runGroupCycles collects calls, log lines and a done mark per
 * cycle, and expectCycles compares them with a case-table row through expectLines and its '*'
 * patterns. For the SQLite side, runFamilyOnce makes one pass with a new runner, and small catalog
 * queries show what the file then holds. The fixture's repeat check relies on an earlier pass
 * having built the schema.
 */
#include "support/schema_support.h"

#include <QRegularExpression>

#include <cstring>

namespace zldr::test {

using schema::Group;
using schema::GroupRunner;
using schema::Schedule;

Group findGroup(const std::vector<Group>& groups, const QString& id) {
    for (const Group& g : groups)
        if (g.id == id) return g;
    // The failure is recorded without stopping the caller, which goes on with the empty group.
    ADD_FAILURE() << "no group " << id.toStdString();
    return {};
}

void expectIdsAndCounts(const std::vector<Group>& groups, const std::vector<std::pair<QString, int>>& expected) {
    // A size mismatch leaves this helper before the loop could index past the shorter list; the
    // calling test itself continues.
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].id, expected[i].first);
        EXPECT_EQ(groups[i].completionCount(), expected[i].second) << groups[i].id.toStdString();
    }
}

bool matchesPattern(const QString& pattern, const QString& line) {
    QString re;
    // Each part is escaped and followed by ".*", and the surplus last one is chopped: "a*b"
    // becomes "a.*b.*" and then "a.*b". A pattern without '*' has to equal the whole line.
    for (const QString& part : pattern.split('*')) re += QRegularExpression::escape(part) + ".*";
    re.chop(2);
    return QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::DotMatchesEverythingOption)
        .match(line)
        .hasMatch();
}

void expectLines(const QStringList& actual, const QStringList& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what << ":\n  " << actual.join("\n  ").toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        const QString& e = expected[i];
        // Plain lines compare as text, for the clearer message.
        if (e.contains('*'))
            EXPECT_TRUE(matchesPattern(e, actual[i])) << what << " " << i << ": " << actual[i].toStdString();
        else
            EXPECT_EQ(actual[i], e) << what << " " << i;
    }
}

QStringList loggedSteps(const QStringList& log) {
    static const QRegularExpression re(QStringLiteral("^Ошибка обновления ([^\r]*)\r"));
    QStringList steps;
    for (const QString& line : log) {
        const auto m = re.match(line);
        // Unrecognised lines are kept in wrapped form, so an unexpected message breaks a
        // comparison of step names instead of vanishing.
        steps << (m.hasMatch() ? m.captured(1) : QStringLiteral("<other: ") + line + QLatin1Char('>'));
    }
    return steps;
}

QStringList executedStatements(const QStringList& calls) {
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(QStringLiteral("exec "))) out << c.mid(5);
    // 5 is the length of "exec ".
    return out;
}

QStringList repairStatements(const QStringList& calls) {
    QStringList out;
    for (const QString& s : executedStatements(calls))
        if (!s.startsWith(QStringLiteral("DROP TABLE"))) out << s;
    return out;
}

std::string text(const QStringList& list) { return list.join(QStringLiteral("\n")).toStdString(); }

GroupCycle::GroupCycle(Schedule schedule, db::Engine engine) : ex(engine) {
    // The log callback captures this, so the object must stay at its address while the runner is
    // in use.
    runner = std::make_unique<GroupRunner>(ex, std::move(schedule), [this](const QString& l) { log << l; });
}

GroupCycles runGroupCycles(const Group& g, int cycles, const std::function<void(ScriptedExecutor&)>& script,
                           db::Engine engine, Start start) {
    ScriptedExecutor x(engine);
    // Opening comes before the script, and the recorded call is cleared, so the expected calls
    // start with the first cycle's work.
    if (start == Start::Connected) {
        x.open();
        x.calls.clear();
    }
    script(x);
    GroupCycles r;
    // One runner serves all cycles, so its state carries over from one to the next. Marks of "-+"
    // mean not done after the first cycle and done after the second.
    GroupRunner runner(x, Schedule{g}, [&](const QString& l) { r.log << l; });
    for (int i = 0; i < cycles; ++i) {
        runner.runSchedule();
        r.marks += runner.isDone(g.id) ? '+' : '-';
    }
    r.calls = x.calls;
    return r;
}

void expectCycles(const GroupCycles& r, const QString& marks, const QStringList& calls, const QStringList& log) {
    EXPECT_EQ(r.marks, marks);
    expectLines(r.calls, calls, "calls");
    expectLines(r.log, log, "log");
}

void expectFamilyCase(const std::vector<Group>& family, const FamilyCase& c) {
    // The length of the marks string sets the number of cycles: "-++" runs three.
    const GroupCycles r = runGroupCycles(findGroup(family, c.group), static_cast<int>(std::strlen(c.marks)), c.script,
                                         db::Engine::Mssql, Start::Connected);
    expectCycles(r, c.marks, c.calls, c.log);
}

db::ConnectionInfo sqliteFileInfo(const QString& file) {
    db::ConnectionInfo info;
    info.engine = db::Engine::Sqlite;
    info.sqliteFile = file;
    return info;
}

QStringList runFamilyOnce(schema::StatementExecutor& ex, const std::vector<Group>& groups, QStringList& log) {
    Schedule schedule;
    for (const Group& g : groups) schedule.emplace_back(g);
    // A new runner starts without the done marks of earlier passes, so what is already in the
    // database is all that a second pass can build on.
    GroupRunner runner(ex, schedule, [&](const QString& l) { log << l; });
    runner.runSchedule();
    QStringList notDone;
    for (const Group& g : groups)
        if (!runner.isDone(g.id)) notDone << g.id;
    return notDone;
}

QStringList columnNames(schema::StatementExecutor& ex, const QString& table) {
    QStringList names;
    // table_info puts the column's position at index 0 and its name at index 1. An unknown table
    // gives no rows, hence an empty list.
    for (const auto& row : ex.lookup("PRAGMA table_info(" + table + ")").rows) names << row.at(1).toString();
    return names;
}

bool hasSqliteObject(schema::StatementExecutor& ex, const QString& type, const QString& name) {
    return !ex.lookup(QStringLiteral("select name from sqlite_master where type = '%1' and name = '%2'").arg(type, name)).empty();
}

QString declaredType(schema::StatementExecutor& ex, const QString& table, const QString& column, QString* dflt) {
    const schema::LookupRows r = ex.lookup(
        QStringLiteral("select type, dflt_value from pragma_table_info('%1') where name = '%2'").arg(table, column));
    // A missing column returns before dflt is written, so the caller's string keeps its old value.
    if (r.empty()) return {};
    if (dflt) *dflt = r.value(0, "dflt_value")->toString();
    return r.value(0, "type")->toString();
}

void SqliteFamilyTest::expectNextRunChangesNothing() {
    // Uses the same connection info but a separate executor, so its list holds just the statements
    // of this pass. The checks are non-fatal, so a failing pass also shows its log and statements.
    RecordingExecutor again(info);
    QStringList log;
    EXPECT_TRUE(runOnce(again, log));
    EXPECT_TRUE(log.isEmpty()) << text(log);
    EXPECT_TRUE(again.executed.isEmpty()) << text(again.executed);
}

}  // namespace zldr::test
