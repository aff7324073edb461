#include "db/sqlite_support.h"

#include "db/sqlite_functions.h"

#include <sqlite3.h>

namespace zldr::db::sqlite {

namespace {

// Walks a statement text and reports placeholders and whether anything but blanks,
// comments and semicolons is in it.
struct Scan {
    int placeholders = 0;
    bool significant = false;
};

Scan scan(const QString& s) {
    Scan r;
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
            r.significant = true;
            ++i;
            while (i < n) {
                if (s[i] == close) {
                    // A doubled quote stays inside the literal; brackets do not double.
                    if (close != u']' && i + 1 < n && s[i + 1] == close) {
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
        if (c == u'?') ++r.placeholders;
        if (!c.isSpace() && c != u';') r.significant = true;
        ++i;
    }
    return r;
}

// SQLite's own upper()/lower() map only ASCII letters.
void caseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool upper) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    const QString in = QString::fromUtf8(text, bytes);
    const QByteArray out = (upper ? in.toUpper() : in.toLower()).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

void upperFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    caseFunction(ctx, argc, argv, true);
}

void lowerFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    caseFunction(ctx, argc, argv, false);
}

}  // namespace

int countPlaceholders(const QString& text) { return scan(text).placeholders; }

std::vector<Piece> splitStatements(const QString& text) {
    std::vector<Piece> pieces;
    auto keep = [&pieces](const QString& piece) {
        const Scan s = scan(piece);
        if (s.significant) pieces.push_back({piece, s.placeholders});
    };
    qsizetype start = 0;
    qsizetype semi = text.indexOf(u';', start);
    while (semi >= 0) {
        const QString candidate = text.mid(start, semi - start + 1);
        // sqlite3_complete knows literals, comments and trigger bodies.
        if (sqlite3_complete(candidate.toUtf8().constData())) {
            keep(candidate);
            start = semi + 1;
        }
        semi = text.indexOf(u';', semi + 1);
    }
    if (start < text.size()) keep(text.mid(start));
    return pieces;
}

QString execSimple(sqlite3* handle, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(handle, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
    QString message = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_free(err);
    return message;
}

QString configure(sqlite3* handle) {
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(handle, "upper", 1, flags, nullptr, upperFunction, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(handle, "lower", 1, flags, nullptr, lowerFunction, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(handle));
    if (QString problem = RegisterAccountingFunctions(handle); !problem.isEmpty()) return problem;
    QString message = execSimple(handle, "PRAGMA journal_mode=WAL");
    if (message.isEmpty()) message = execSimple(handle, "PRAGMA foreign_keys=ON");
    return message;
}

bool inAutocommit(sqlite3* handle) { return sqlite3_get_autocommit(handle) != 0; }

long long totalChanges(sqlite3* handle) { return sqlite3_total_changes64(handle); }

long long lastChanges(sqlite3* handle) { return sqlite3_changes64(handle); }

}  // namespace zldr::db::sqlite
