/*
 * Counts the '?' parameter marks of an SQL text in one pass, without a parser, by jumping over
 * comments, string literals and quoted names.
 */
#include "db/sql.h"

namespace zldr::db {

int CountPlaceholders(const QString& s) {
    int placeholders = 0;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            while (i < n && s[i] != u'\n') ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            const qsizetype end = s.indexOf(u"*/", i + 2);
            // An unclosed comment runs to the end of the text, so nothing after it counts.
            i = end < 0 ? n : end + 2;
            continue;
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
            ++i;
            continue;
        }
        // In "select '?', ? -- ?" the quoted mark and the one in the comment are passed over,
        // which gives 1.
        if (c == u'?') ++placeholders;
        ++i;
    }
    return placeholders;
}

}  // namespace zldr::db
