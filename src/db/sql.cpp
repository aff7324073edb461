/*
 * Produces the SQL spellings that differ between SQL Server and SQLite, and scans statement text
 * for parameters. Dialect picks each spelling by its engine, partly through the dialect helpers,
 * and Sql::forBoth() runs one builder with both dialects to get a pair of texts.
 * CountPlaceholders() walks a text and relies on SkipQuoted() to jump over literals, quoted names
 * and comments.
 */
#include "db/sql.h"

#include "db/dialect.h"

#include <algorithm>

namespace zldr::db {

QString Dialect::table(const char* name) const {
    return sqlServer() ? QStringLiteral("dbo.") + QLatin1String(name) : QString::fromLatin1(name);
}

QString Dialect::text(const char* utf8) const {
    // Inner quotes are doubled before the outer ones are added: O'Neil becomes 'O''Neil', with N
    // in front on SQL Server.
    const QString quoted = u'\'' + QString::fromUtf8(utf8).replace(u'\'', QLatin1String("''")) + u'\'';
    return sqlServer() ? u'N' + quoted : quoted;
}

QString Dialect::cat(const QStringList& parts) const { return dialect::concat(engine_, parts); }

QString Dialect::length(const QString& e) const {
    return (sqlServer() ? QStringLiteral("len(") : QStringLiteral("length(")) + e + u')';
}

// The two functions take their arguments in opposite order. Both give a position from 1, or 0 when
// nothing is found.
QString Dialect::contains(const QString& haystack, const QString& needle) const {
    return sqlServer() ? QStringLiteral("charindex(%1, %2) > 0").arg(needle, haystack)
                       : QStringLiteral("instr(%1, %2) > 0").arg(haystack, needle);
}

// SQL Server requires the anchor and recursive parts of a recursive query to agree on a column's
// type, length included, so growing text is cast to varchar(max).
QString Dialect::growingText(const QString& e) const {
    return sqlServer() ? QStringLiteral("cast(%1 as varchar(max))").arg(e) : e;
}

QString Dialect::dateKey(const QString& e) const { return dialect::dateKeyText(engine_, e); }

QString Dialect::orderedJoin() const { return sqlServer() ? QStringLiteral("join") : QStringLiteral("cross join"); }

QString Dialect::now() const { return dialect::now(engine_); }

QString Dialect::top1() const { return dialect::top(engine_, 1); }

QString Dialect::limit1() const { return dialect::limit(engine_, 1); }

QString Dialect::lastIdentity(const QString& alias) const { return dialect::selectLastIdentity(engine_, alias); }

// The builder is called twice, so it should depend on nothing but the dialect it is given.
Sql Sql::forBoth(const std::function<QString(const Dialect&)>& build) {
    return Sql{build(Dialect(Engine::Mssql)), build(Dialect(Engine::Sqlite))};
}

qsizetype SkipQuoted(const QString& s, qsizetype i) {
    const qsizetype n = s.size();
    if (i >= n) return i;
    const QChar c = s[i];
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
        while (i < n && s[i] != u'\n') ++i;
        // Stops on the newline itself, or at the end of the text.
        return i;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
        const qsizetype end = s.indexOf(u"*/", i + 2);
        // An unclosed comment extends to the end of the text.
        return end < 0 ? n : end + 2;
    }
    if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
        const QChar close = c == u'[' ? QChar(u']') : c;
        ++i;
        while (i < n) {
            if (s[i] == close) {
                // A doubled quote (or "]]" in a bracketed name) stays inside.
                if (i + 1 < n && s[i + 1] == close) {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        // Steps past the closing mark; without one, i is already n and the result stays n. For
        // 'a''b' from 0, the pair at 2 moves i to 4, the quote at 5 closes, and 6 is returned.
        return std::min(i + 1, n);
    }
    return i;
}

int CountPlaceholders(const QString& s) {
    int placeholders = 0;
    for (qsizetype i = 0; i < s.size();) {
        // A changed position means something was skipped, so "select '?', ? -- ?" counts one
        // placeholder.
        if (const qsizetype after = SkipQuoted(s, i); after != i) {
            i = after;
            continue;
        }
        if (s[i] == u'?') ++placeholders;
        ++i;
    }
    return placeholders;
}

}  // namespace zldr::db
