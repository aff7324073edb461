#include "db/sqlite_support.h"

#include "db/sqlite_functions.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

namespace zldr::db::sqlite {

namespace {

// The case of a text of ASCII and the Cyrillic letters U+0400..U+045F (goods names,
// mostly), byte by byte; false for any other text.
bool mapSimpleCase(const char* text, int bytes, bool upper, std::string& out) {
    // Input and output have the same length, since a letter of this range keeps its two bytes when
    // its case changes. On false, out holds a half-written text that must not be used.
    out.resize(std::size_t(bytes));
    for (int i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (upper && c >= 'a' && c <= 'z') out[std::size_t(i)] = char(c - 'a' + 'A');
            else if (!upper && c >= 'A' && c <= 'Z') out[std::size_t(i)] = char(c - 'A' + 'a');
            else out[std::size_t(i)] = char(c);
            continue;
        }
        if ((c != 0xD0 && c != 0xD1) || i + 1 >= bytes) return false;
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((next & 0xC0) != 0x80) return false;
        int cp = ((c & 0x1F) << 6) | (next & 0x3F);
        if (cp >= 0x460) return false;
        if (upper) {
            if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;       // а..я
            else if (cp >= 0x450) cp -= 0x50;                 // ѐ..џ
        } else {
            if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;       // А..Я
            else if (cp < 0x410) cp += 0x50;                  // Ѐ..Џ
        }
        // Both bytes are rewritten because the lead byte can change too: р (U+0440, D1 80) becomes
        // Р (U+0420, D0 A0).
        out[std::size_t(i)] = char(0xC0 | (cp >> 6));
        out[std::size_t(i) + 1] = char(0x80 | (cp & 0x3F));
        ++i;
    }
    return true;
}

// SQLite's own upper()/lower() map only ASCII letters.
void caseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool upper) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // sqlite3_value_text() comes first because it may convert the value to UTF-8, and the byte
    // count has to describe the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    // Keys, codes and goods names take the short way, without a detour through UTF-16.
    thread_local std::string out;
    if (mapSimpleCase(text, bytes, upper, out)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as the next call on this thread overwrites
        // out.
        sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
        return;
    }
    const QString in = QString::fromUtf8(text, bytes);
    const QByteArray mapped = (upper ? in.toUpper() : in.toLower()).toUtf8();
    sqlite3_result_text(ctx, mapped.constData(), int(mapped.size()), SQLITE_TRANSIENT);
}

void upperFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    caseFunction(ctx, argc, argv, true);
}

void lowerFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    caseFunction(ctx, argc, argv, false);
}

}  // namespace

void InitialiseLibrary() {
    static const bool done = [] {
        // Refused (and harmless) when something in the process initialised the library first.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)done;
}

Status execSimple(sqlite3* handle, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(handle, sql, nullptr, nullptr, &err) == SQLITE_OK) return Status::ok();
    QString message = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_free(err);
    return Status::error(ErrorKind::Database, std::move(message));
}

namespace {

// A new file starts in rollback-journal mode, and the switch needs the write lock. The
// pragma reads first and then asks for the lock, and SQLite answers such an upgrade with
// SQLITE_BUSY at once instead of waiting (two writers could wait for each other): two
// processes opening a new database at the same moment meet here. It is asked again until
// the busy timeout has passed.
Status switchToWal(sqlite3* handle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        Status s = execSimple(handle, "PRAGMA journal_mode=WAL");
        const int code = sqlite3_errcode(handle) & 0xff;
        if (s.isOk() || code != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Status configure(sqlite3* handle, bool readOnly) {
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(handle, "upper", 1, flags, nullptr, upperFunction, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(handle, "lower", 1, flags, nullptr, lowerFunction, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return Status::error(ErrorKind::Database, QString::fromUtf8(sqlite3_errmsg(handle)));
    if (Status s = RegisterAccountingFunctions(handle); !s.isOk()) return s;
    if (!readOnly)
        if (Status s = switchToWal(handle); !s.isOk()) return s;
    return execSimple(handle, "PRAGMA foreign_keys=ON");
}

}  // namespace zldr::db::sqlite
