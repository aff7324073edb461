#pragma once
// A statement for both engines; the SQL Server text is the reference. A statement is a
// db::Sql, written one of two ways:
//
// - Built once from the dialect, when the engines' texts differ only in the spellings the
//   Dialect knows (schema prefix, current time, row limits, text literals, ...):
//       const db::Sql kDevice = db::Sql::forBoth([](const db::Dialect& d) {
//           return "select IDN from " + d.table("DEV") + " where IDN = ?";
//       });
// - Written out for each engine, where they differ beyond that (the schema's tables):
//       db::Sql{"CREATE TABLE dbo.DEV (...)", "CREATE TABLE DEV (...)"}
//   with no SQLite text the statement does not run there (db::Sql{"alter table ..."});
//   with no SQL Server text it runs on SQLite only (db::Sql{{}, "..."}).
//
// Parameters are "?" placeholders bound in order, or named ":NAME" placeholders bound by
// name (db/named_params.h) for statements with more than a few values.
//
// Every command family and the schema keep their statements in one list (a
// StatementList) that the statement catalogue test walks: each SQLite text is prepared
// against a database built by the real schedule, each SQL Server text is parsed as T-SQL,
// and the two texts of a pair take the same parameters.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zldr::db {

enum class Engine { Sqlite, Mssql };

// The few spellings in which SQL Server and SQLite differ; each yields the text for the
// dialect's engine.
class Dialect {
public:
    explicit Dialect(Engine engine) : engine_(engine) {}
    Engine engine() const { return engine_; }
    bool sqlServer() const { return engine_ == Engine::Mssql; }

    // A table, view or function of the server's schema: "dbo.NAME" on SQL Server, "NAME"
    // in the embedded database.
    QString table(const char* name) const;
    // A text literal from UTF-8 source: N'...' on SQL Server, so Cyrillic survives any
    // database collation.
    QString text(const char* utf8) const;
    // Text expressions joined: "a + b" on SQL Server, "a || b" in the embedded database.
    QString cat(const QStringList& parts) const;
    QString length(const QString& expression) const;
    // True when needle occurs in haystack.
    QString contains(const QString& haystack, const QString& needle) const;
    // A text column of a recursive query that grows with each step.
    QString growingText(const QString& expression) const;
    // The document date key "dd.mm.yyyy hh:nn:ss" of a date-time expression.
    QString dateKey(const QString& expression) const;
    // A join that keeps the tables in the order written: in the embedded database a cross
    // join, so a query can walk its first table in key order and its result needs no sort.
    QString orderedJoin() const;
    // The database server's current local date and time: "GETDATE()" on SQL Server.
    QString now() const;
    // "TOP (1) " after SELECT on SQL Server; " LIMIT 1" at the end in the embedded database.
    // The other engine's part is empty, so a statement carries both.
    QString top1() const;
    QString limit1() const;
    // A SELECT of the identity made by this connection's last insert, named alias; on SQL
    // Server it must run in the same batch as the insert.
    QString lastIdentity(const QString& alias = QStringLiteral("IDN")) const;

private:
    Engine engine_;
};

struct Sql {
    QString mssql = {};
    std::optional<QString> sqlite = {};  // nothing: the statement does not run on SQLite

    // Both texts from one builder, called with each engine's dialect.
    static Sql forBoth(const std::function<QString(const Dialect&)>& build);

    // The text to run on engine, or null when it does not run there.
    const QString* textFor(Engine engine) const {
        if (engine == Engine::Mssql) return &mssql;
        return sqlite ? &*sqlite : nullptr;
    }
};

// One statement of the catalogue: where it belongs and what it is called there.
struct CatalogueEntry {
    QString family;  // "schema", "protocol", a handler family
    QString name;    // e.g. the schema step name, or the statement's role
    Sql sql;
};
using StatementList = std::vector<CatalogueEntry>;

// Where the string literal, quoted name or comment that starts at pos ends (the position
// after it); pos itself when none starts there. A doubled quote stays inside its literal.
[[nodiscard]] qsizetype SkipQuoted(const QString& text, qsizetype pos);

// Counts '?' placeholders outside string literals, quoted names and comments.
[[nodiscard]] int CountPlaceholders(const QString& text);

}  // namespace zldr::db
