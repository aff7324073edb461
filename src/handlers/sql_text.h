#pragma once
// The command families write each statement once, for both engines, with these few
// spellings that SQL Server and SQLite write differently. The SQL Server text stays the
// reference; everything else in a statement is written the same for both.

#include "db/sql.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zldr {

class SqlText {
public:
    explicit SqlText(db::Engine engine) : engine_(engine) {}
    bool mssql() const { return engine_ == db::Engine::Mssql; }

    // "dbo.NAME" on SQL Server, "NAME" in the embedded database.
    QString table(const char* name) const;
    // A text literal from UTF-8 source: N'...' on SQL Server, so Cyrillic survives any
    // database collation.
    QString text(const char* utf8) const;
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
    QString orderedJoin() const { return mssql() ? QStringLiteral("join") : QStringLiteral("cross join"); }
    // The database server's current local date and time.
    QString now() const;
    // "TOP (1) " after SELECT on SQL Server; " LIMIT 1" at the end in the embedded database.
    QString top1() const;
    QString limit1() const;

private:
    db::Engine engine_;
};

// A statement whose two texts come from one builder.
db::Sql BothEngines(const std::function<QString(const SqlText&)>& build);

}  // namespace zldr
