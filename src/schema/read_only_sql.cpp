/*
 * Breaks SQL text into tokens and uses them to split statements and to decide whether a text is a
 * plain query. SqlTokens is the base: it drops blanks and comments and keeps literals and quoted
 * names apart from bare words, so SplitStatements ignores a semicolon inside a string and
 * IsReadOnlyQuery ignores a keyword inside one. Positions in the tokens refer to the text passed
 * in, which lets SplitStatements cut pieces from the original. FirstLine works on its own, without
 * tokens.
 */
#include "schema/read_only_sql.h"

#include <algorithm>

namespace zldr::schema {

namespace {

// The underscore and the signs belong to the word, so a column named LAST_UPDATE or a variable
// @set is one word and does not match UPDATE or SET.
bool wordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#' || c == u'$'; }

// Words that make a text more than a query: they write, change the schema or the
// session, call code, or begin or end a transaction.
const char* const kWritingWords[] = {
    "INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT", "TRUNCATE", "CREATE", "ALTER", "DROP", "RENAME",
    "EXEC", "EXECUTE", "CALL", "INTO", "SET", "DECLARE", "USE", "GRANT", "REVOKE", "DENY",
    "BEGIN", "COMMIT", "ROLLBACK", "SAVE", "SAVEPOINT", "RELEASE", "BACKUP", "RESTORE", "DBCC", "KILL",
    "SHUTDOWN", "WAITFOR", "RECONFIGURE", "OPENROWSET", "OPENQUERY", "OPENDATASOURCE", "ATTACH", "DETACH",
    "VACUUM", "REINDEX", "ANALYZE", "PRAGMA", "LOAD",
};

}  // namespace

bool SqlToken::isWord(const char* upperWord) const {
    return kind == Kind::Word && text.compare(QLatin1String(upperWord), Qt::CaseInsensitive) == 0;
}

std::vector<SqlToken> SqlTokens(const QString& s) {
    std::vector<SqlToken> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Up to the closing character; a doubled one stays inside. Returns the end.
    auto quoted = [&](qsizetype from, QChar close) {
        qsizetype j = from + 1;
        while (j < n) {
            if (s[j] == close) {
                if (j + 1 < n && s[j + 1] == close) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    };
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            while (i < n && s[i] != u'\n' && s[i] != u'\r') ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            const qsizetype end = s.indexOf(u"*/", i + 2);
            i = end < 0 ? n : end + 2;
            continue;
        }
        SqlToken t;
        t.begin = i;
        // This test must come before the one for words, or the N of N'abc' would become a word of
        // its own and the literal would lose its prefix.
        if (c == u'\'' || ((c == u'N' || c == u'n') && i + 1 < n && s[i + 1] == u'\'')) {
            t.kind = SqlToken::Kind::Text;
            t.end = quoted(c == u'\'' ? i : i + 1, u'\'');
            t.text = s.mid(i, t.end - i);
        } else if (c == u'"' || c == u'`' || c == u'[') {
            t.kind = SqlToken::Kind::Name;
            t.end = quoted(i, c == u'[' ? QChar(u']') : c);
            const QString close = c == u'[' ? QStringLiteral("]") : QString(c);
            // For [a]]b] the inner text is a]]b, and halving the doubled bracket gives a]b. The
            // lower bound of 0 matters for a lone opening quote at the end, because mid takes a
            // negative length as everything that remains.
            t.text = s.mid(i + 1, std::max<qsizetype>(0, t.end - i - 2)).replace(close + close, close);
        } else if (wordChar(c)) {
            t.kind = SqlToken::Kind::Word;
            t.end = i + 1;
            while (t.end < n && wordChar(s[t.end])) ++t.end;
            t.text = s.mid(i, t.end - i);
        } else {
            t.kind = SqlToken::Kind::Symbol;
            t.end = i + 1;
            t.text = QString(c);
        }
        i = t.end;
        out.push_back(std::move(t));
    }
    return out;
}

QStringList SplitStatements(const QString& text) {
    QStringList pieces;
    qsizetype from = 0;
    auto add = [&](qsizetype to) {
        const QString piece = text.mid(from, to - from).trimmed();
        if (!piece.isEmpty()) pieces << piece;
    };
    for (const SqlToken& t : SqlTokens(text)) {
        if (!t.isSymbol(';')) continue;
        add(t.begin);
        from = t.end;
    }
    add(text.size());
    return pieces;
}

bool IsReadOnlyQuery(const QString& text) {
    // "select 1;" still counts as one statement because the empty piece after the semicolon is
    // left out. A text holding only a comment also gives one piece but no tokens, hence the empty
    // test before front().
    if (SplitStatements(text).size() != 1) return false;
    const std::vector<SqlToken> tokens = SqlTokens(text);
    if (tokens.empty() || !(tokens.front().isWord("SELECT") || tokens.front().isWord("WITH"))) return false;
    for (const SqlToken& t : tokens) {
        if (t.kind != SqlToken::Kind::Word) continue;
        for (const char* w : kWritingWords)
            if (t.isWord(w)) return false;
    }
    return true;
}

QString FirstLine(const QString& text, int width) {
    const QString all = text.trimmed();
    qsizetype end = 0;
    while (end < all.size() && all[end] != u'\r' && all[end] != u'\n') ++end;
    QString line = all.left(end).simplified();
    const bool more = end < all.size();
    // With a width of 100, a longer line keeps 96 characters, and the four of the ending bring it
    // to 100.
    if (line.size() > width) line = line.left(std::max(1, width - 4)).trimmed() + QStringLiteral(" ...");
    else if (more) line += QStringLiteral(" ...");
    return line;
}

}  // namespace zldr::schema
