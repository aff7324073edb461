#pragma once
// Helpers the schema group tests share: finding a family's group, comparing log and call
// lines against patterns, running one group for a few cycles on a ScriptedExecutor, and
// running a family on a real SQLite file.

#include "schema/db_executor.h"
#include "schema/runner.h"

#include "support/scripted_executor.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Readable failure output for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << "{" << l.join(", ").toStdString() << "}"; }
QT_END_NAMESPACE

namespace zldr::test {

// The group with that id among a family's groups; a test failure and an empty group if absent.
schema::Group findGroup(const std::vector<schema::Group>& groups, const QString& id);

// The ids and completion counts of a family, in declaration order.
void expectIdsAndCounts(const std::vector<schema::Group>& groups, const std::vector<std::pair<QString, int>>& expected);

// '*' in pattern stands for any text, line breaks included.
bool matchesPattern(const QString& pattern, const QString& line);

// As many lines as expected, each equal to its expected line or matching it as a pattern.
void expectLines(const QStringList& actual, const QStringList& expected, const std::string& what);

// The step names of the schema error lines, in order; any other line shows as "<other: line>".
QStringList loggedSteps(const QStringList& log);

// The statements of the "exec" calls, in order.
QStringList executedStatements(const QStringList& calls);
// The same without the drops of tables: what a cycle repaired.
QStringList repairStatements(const QStringList& calls);

std::string text(const QStringList& list);

// One group (or a schedule) on a ScriptedExecutor of its own, run cycle by cycle by the test.
struct GroupCycle {
    ScriptedExecutor ex;
    QStringList log;
    std::unique_ptr<schema::GroupRunner> runner;

    explicit GroupCycle(schema::Schedule schedule, db::Engine engine = db::Engine::Mssql);
};

// Whether the executor has a connection before the first cycle: the runner opens its own
// transactions only on a connected executor.
enum class Start { Disconnected, Connected };

// What one group did over a number of cycles; marks: '+' done after that cycle, '-' not.
struct GroupCycles {
    QStringList calls;
    QStringList log;
    QString marks;
};

// Runs g alone for the given number of cycles on a ScriptedExecutor set up by script.
// Start::Connected opens the executor first and leaves that call out of calls.
GroupCycles runGroupCycles(const schema::Group& g, int cycles, const std::function<void(ScriptedExecutor&)>& script,
                           db::Engine engine = db::Engine::Mssql, Start start = Start::Disconnected);

// A case-table row for a group of a family: its id, the script, the marks after each cycle
// and the expected calls and log ('*' patterns allowed).
struct FamilyCase {
    const char* name;
    const char* group;
    std::function<void(ScriptedExecutor&)> script;
    const char* marks;  // the done mark after each cycle: '+' set, '-' clear
    QStringList calls;
    QStringList log;
};
// A failing case is shown by its name.
inline void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

// Runs the row's group of the family on a connected SQL Server executor and checks marks,
// calls and log.
void expectFamilyCase(const std::vector<schema::Group>& family, const FamilyCase& c);

// The checks of a case-table row.
void expectCycles(const GroupCycles& r, const QString& marks, const QStringList& calls, const QStringList& log);

// ---- real SQLite files

db::ConnectionInfo sqliteFileInfo(const QString& file);

// The real executor, recording the statements that change something, so a second pass can
// show it ran none.
class RecordingExecutor : public schema::DbStatementExecutor {
public:
    using DbStatementExecutor::DbStatementExecutor;
    void execute(const QString& sql) override {
        executed << sql;
        DbStatementExecutor::execute(sql);
    }
    QStringList executed;
};

// One process run of a family: a new runner over its groups, one cycle, the log lines into
// log. Returns the ids of the groups left not done.
QStringList runFamilyOnce(schema::StatementExecutor& ex, const std::vector<schema::Group>& groups, QStringList& log);

// A table's column names in their order.
QStringList columnNames(schema::StatementExecutor& ex, const QString& table);

// Whether sqlite_master has an object of that type ("index", "trigger") and name.
bool hasSqliteObject(schema::StatementExecutor& ex, const QString& type, const QString& name);

// A column's declared type (empty when there is no such column) and, if asked, its default.
QString declaredType(schema::StatementExecutor& ex, const QString& table, const QString& column, QString* dflt = nullptr);

// A SQLite file in a temporary directory for the groups of one family.
class SqliteFamilyTest : public ::testing::Test {
protected:
    using Family = std::vector<schema::Group> (*)();
    explicit SqliteFamilyTest(Family family) : family_(family) {}

    // Whether one process run left every group of the family done.
    bool runOnce(schema::StatementExecutor& ex, QStringList& log) { return runFamilyOnce(ex, family_(), log).isEmpty(); }
    static QStringList columns(schema::StatementExecutor& ex, const QString& table) { return columnNames(ex, table); }
    // A new process run on the same file: every group done, nothing logged, nothing executed.
    void expectNextRunChangesNothing();

    QTemporaryDir dir;
    db::ConnectionInfo info = sqliteFileInfo(dir.filePath("DB/test.sqlite"));

private:
    Family family_;
};

}  // namespace zldr::test
