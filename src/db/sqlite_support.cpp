#include "db/sqlite_support.h"

#include "db/sqlite_functions.h"

#include <sqlite3.h>

#include <string>

namespace zldr::db::sqlite {

namespace {

// SQLite's own upper()/lower() map only ASCII letters.
void caseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool upper) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    bool ascii = true;
    for (int i = 0; i < bytes && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
        // Most keys and codes are plain ASCII: no detour through UTF-16.
        std::string out(text, std::size_t(bytes));
        for (char& c : out) {
            if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
        return;
    }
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

}  // namespace zldr::db::sqlite
