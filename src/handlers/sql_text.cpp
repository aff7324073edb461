/*
 * Builds the SQL fragments whose spelling depends on the engine. Each SqlText holds one engine and
 * either picks the spelling itself or passes the engine to db::dialect. BothEngines runs one
 * builder twice, once per engine, so a builder must give both texts the same parameters in the
 * same order.
 */
#include "handlers/sql_text.h"

#include "db/dialect.h"

namespace zldr {

QString SqlText::table(const char* name) const {
    return mssql() ? QStringLiteral("dbo.") + QLatin1String(name) : QString::fromLatin1(name);
}

// Quotes inside the text are doubled, so "it's" becomes 'it''s' and cannot end the literal early.
QString SqlText::text(const char* utf8) const {
    const QString quoted = u'\'' + QString::fromUtf8(utf8).replace(u'\'', QLatin1String("''")) + u'\'';
    return mssql() ? u'N' + quoted : quoted;
}

QString SqlText::cat(const QStringList& parts) const { return db::dialect::concat(engine_, parts); }

QString SqlText::length(const QString& e) const {
    return (mssql() ? QStringLiteral("len(") : QStringLiteral("length(")) + e + u')';
}

// charindex takes the needle first and instr the haystack, hence the swapped arguments.
QString SqlText::contains(const QString& haystack, const QString& needle) const {
    return mssql() ? QStringLiteral("charindex(%1, %2) > 0").arg(needle, haystack)
                   : QStringLiteral("instr(%1, %2) > 0").arg(haystack, needle);
}

QString SqlText::growingText(const QString& e) const {
    return mssql() ? QStringLiteral("cast(%1 as varchar(max))").arg(e) : e;
}

QString SqlText::dateKey(const QString& e) const { return db::dialect::dateKeyText(engine_, e); }

QString SqlText::now() const { return db::dialect::now(engine_); }

QString SqlText::top1() const { return db::dialect::top(engine_, 1); }

QString SqlText::limit1() const { return db::dialect::limit(engine_, 1); }

db::Sql BothEngines(const std::function<QString(const SqlText&)>& build) {
    return db::twin(build(SqlText(db::Engine::Mssql)), build(SqlText(db::Engine::Sqlite)));
}

}  // namespace zldr
