/*
 * Builds the SQL fragments that differ between the two engines; arguments are inserted into the
 * text as they stand, without quoting or escaping.
 */
#include "db/dialect.h"

namespace zldr::db::dialect {

QString concat(Engine engine, const QStringList& parts) {
    return parts.join(engine == Engine::Mssql ? QStringLiteral(" + ") : QStringLiteral(" || "));
}

// Both forms give the same text, such as "29.02.2024 07:05:09", so keys built on either engine
// compare equal.
QString dateKeyText(Engine engine, const QString& expression) {
    if (engine == Engine::Mssql)
        return QStringLiteral("CONVERT(varchar(10), %1, 104) + ' ' + CONVERT(varchar(8), %1, 8)")
            .arg(expression);
    return QStringLiteral("strftime('%d.%m.%Y %H:%M:%S', %1)").arg(expression);
}

QString now(Engine engine) {
    return engine == Engine::Mssql ? QStringLiteral("GETDATE()")
                                   : QStringLiteral("datetime('now', 'localtime')");
}

// Counterpart of limit(): for a given engine one of the two is empty, so a query can carry both,
// this one after SELECT and the other at its end.
QString top(Engine engine, int rows) {
    return engine == Engine::Mssql ? QStringLiteral("TOP (%1) ").arg(rows) : QString();
}

QString limit(Engine engine, int rows) {
    return engine == Engine::Sqlite ? QStringLiteral(" LIMIT %1").arg(rows) : QString();
}

QString selectLastIdentity(Engine engine, const QString& alias) {
    if (engine == Engine::Mssql)
        return QStringLiteral("SELECT CAST(SCOPE_IDENTITY() AS int) AS %1").arg(alias);
    return QStringLiteral("SELECT last_insert_rowid() AS %1").arg(alias);
}

}  // namespace zldr::db::dialect
