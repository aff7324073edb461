#include "db/sql.h"

namespace zldr::db {

namespace {

// Calls onPlaceholder(position) for every '?' outside string literals, quoted names and
// comments.
template <typename Fn>
void forEachPlaceholder(const QString& s, Fn&& onPlaceholder) {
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
        if (c == u'?') onPlaceholder(i);
        ++i;
    }
}

}  // namespace

int CountPlaceholders(const QString& s) {
    int placeholders = 0;
    forEachPlaceholder(s, [&](qsizetype) { ++placeholders; });
    return placeholders;
}

QString NamePlaceholders(const QString& s, const QString& prefix) {
    QString out;
    qsizetype copied = 0;
    int n = 0;
    forEachPlaceholder(s, [&](qsizetype at) {
        out += QStringView(s).mid(copied, at - copied);
        out += prefix + QString::number(++n);
        copied = at + 1;
    });
    out += QStringView(s).mid(copied);
    return out;
}

}  // namespace zldr::db
