#pragma once
// The generated shop of the scale benchmarks: its sizes, the SQL that fills a database the
// server's schema worker has made, the reset that puts back what a run changes, and the
// cache folder that keeps a generated shop between runs.
//
// The shop at scale S: S goods (each stocked in the terminal's warehouse W1, with two
// barcodes), S completed documents of the twelve kinds with ten lines each, S serial
// numbers (one line in ten), S price checks, S shelf-life records, S / 10 markdown rules.
// Waiting for the terminals: five documents of each kind in W1 (the terminal's warehouse),
// 240 in another warehouse, and 400 receipts in W2 that the benchmark takes into work and
// completes. Statuses and document types are written in upper, lower and mixed case, as an
// accounting program may write them. What the commands are asked for is the same at every
// scale: 20 goods whose name holds the searched mark, 50 goods whose shelf life ends
// within 30 days, a serial number that moved three times.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zldr::bench::shop {

// Raise when the generated data changes: a cached shop of another version is made again.
inline constexpr int kGeneratorVersion = 1;

inline constexpr int kWaitingPerKind = 5;     // in the terminal's warehouse
inline constexpr int kWaitingElsewhere = 240;  // in W3
inline constexpr int kWorkDocuments = 400;     // receipts in W2, taken and completed by the benchmark
inline constexpr int kLinesPerDocument = 10;
inline constexpr int kMarkMatches = 20;    // goods per mark
inline constexpr int kLifeListed = 50;     // shelf life ending within 30 days
inline const char* const kStoryGoods = "00000042";
inline const char* const kStorySerial = "SN-BENCH";
inline const char* const kSearchedMark = "марка00042";  // as a terminal user types it

struct Scale {
    const char* name;
    long long s;
    long long goods() const { return s; }
    long long barcodes() const { return 2 * s; }
    long long documents() const { return s; }
    long long lines() const { return kLinesPerDocument * s; }
    long long serials() const { return s; }
    long long priceChecks() const { return s; }
    long long shelfLife() const { return s; }
    long long rules() const { return s / 10; }
    long long marks() const { return s / kMarkMatches; }
};

inline const Scale kSmall{"small", 10000};
inline const Scale kLarge{"large", 1000000};

namespace fs = std::filesystem;

inline fs::path cacheRoot() {
    if (const char* c = std::getenv("ZLDR_SCALE_CACHE"); c && *c) return c;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "zldr-scale";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "zldr-scale";
}

// <root>/v<version>-<name>-<s>/DB/TSD_DEPOT.sqlite, and a file "complete" beside DB once
// the generator has finished.
inline fs::path shopFolder(const fs::path& root, const Scale& scale) {
    return root / ("v" + std::to_string(kGeneratorVersion) + "-" + scale.name + "-" + std::to_string(scale.s));
}
inline fs::path databaseFile(const fs::path& folder) { return folder / "DB" / "TSD_DEPOT.sqlite"; }
inline fs::path completeMark(const fs::path& folder) { return folder / "complete"; }

inline std::string n(long long v) { return std::to_string(v); }

// Each statement runs by itself; the text may hold several.
inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error("generator: " + text + "\n  in: " + sql.substr(0, 300));
    }
}

// Rows 0 .. count-1 as "n(i)".
inline std::string numbers(long long count) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n(count) + " - 1) ";
}

// Work receipt i (0-based): its number and date, stored and on the wire.
inline std::string workNumber(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "WK%04d", i);
    return b;
}
inline std::string workDate(int i, bool wire) {
    char b[32];
    if (wire) std::snprintf(b, sizeof b, "01.01.2030 %02d:%02d:00", 10 + i / 60, i % 60);
    else std::snprintf(b, sizeof b, "2030-01-01 %02d:%02d:00", 10 + i / 60, i % 60);
    return b;
}

// Goods key of goods number g; its first barcode.
inline std::string goodsKey(long long g) {
    char b[16];
    std::snprintf(b, sizeof b, "%08lld", g);
    return b;
}
inline std::string barcodeOf(long long g) { return std::to_string(4600000000000LL + 2 * g); }

// Puts back what a benchmark run changes: the work receipts wait again, the price checks
// and shelf-life requests it recorded go, and the 50 listed shelf lives end within the next
// 30 days counted from today.
inline void reset(sqlite3* db, const Scale& scale) {
    const long long every = scale.shelfLife() / kLifeListed;
    exec(db, "BEGIN IMMEDIATE");
    exec(db,
         "UPDATE DOC_HEADER SET STATUS = 'НОВЫЙ', IDDEV = NULL, NAME_OKWORK = NULL, DT_OKWORK = NULL, "
         "DT_INWROK = NULL, NAME_COMPL = NULL, DT_COMPL = NULL, DT_FINISH = NULL, USERIDN_OKWORK = NULL, "
         "USERIDN_COMPL = NULL WHERE TYPE = 'ПРИХОД' AND DATE >= '2030-01-01' AND DATE < '2030-01-02'");
    exec(db, "DELETE FROM GOODS_PRICECHECK WHERE IDN > " + n(scale.priceChecks()));
    exec(db, "DELETE FROM GOODS_CHECK_LIFE");
    exec(db, "UPDATE GOODS_SHELF_LIFE SET LAST_DATE = date('now', 'localtime', '+' || ((IDN - 1) / " + n(every) +
                 " % 30) || ' days') WHERE (IDN - 1) % " + n(every) + " = 0");
    exec(db, "COMMIT");
}

// Fills a database that the server's schema worker has just made. One transaction without
// a journal: a generator that fails leaves no complete mark, and the shop is made anew.
inline void generate(sqlite3* db, const Scale& scale) {
    const long long S = scale.s;
    const std::string G = n(scale.goods());
    exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; "
             "PRAGMA cache_size = -1000000; PRAGMA temp_store = FILE");
    exec(db, "BEGIN");
    exec(db, "INSERT INTO WAREHOUSE (IDN, NM, TTYPE) VALUES ('W1', 'Магазин', 1), ('W2', 'Склад', 1), ('W3', 'Филиал', 1)");
    exec(db, "INSERT INTO DEV (IDN, PRF, IDN_WAREHOUSE) VALUES ('T1', 'ТДАА', 'W1')");
    exec(db, "UPDATE SETTING SET wardef = 1 WHERE IDN = 1");
    exec(db, "INSERT INTO PERSONAL (IDN, CODE, NAME) VALUES ('P1', '1', 'Кладовщик')");
    exec(db, numbers(100) + "INSERT INTO GOODS_GROUP (IDN, NAME, ARTICUL) SELECT printf('GG%03d', i), 'Группа ' || i, "
                            "printf('GA%03d', i) FROM n");
    exec(db, "CREATE TEMP TABLE words (k INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT)");
    exec(db, "INSERT INTO words VALUES (0, 'Молоко', 'МОЛОКО', 'молоко'), (1, 'Кефир', 'КЕФИР', 'кефир'), "
             "(2, 'Сыр', 'СЫР', 'сыр'), (3, 'Хлеб', 'ХЛЕБ', 'хлеб'), (4, 'Масло', 'МАСЛО', 'масло'), "
             "(5, 'Творог', 'ТВОРОГ', 'творог'), (6, 'Сметана', 'СМЕТАНА', 'сметана')");
    // Two words and a mark, each in one of three cases, and a weight.
    exec(db, numbers(scale.goods()) +
                 "INSERT INTO GOODS (IDN, NAME, ARTICUL, PRICE, BALANCE, TTYPE, SN, TNGWGHT, IDN_GOODS_GROUP) "
                 "SELECT printf('%08d', i), "
                 "(SELECT CASE i % 3 WHEN 0 THEN a WHEN 1 THEN b ELSE c END FROM words WHERE k = i % 7) || ' ' || "
                 "(SELECT CASE (i / 3) % 3 WHEN 0 THEN a WHEN 1 THEN b ELSE c END FROM words WHERE k = (i / 7) % 7) || ' ' || "
                 "CASE (i / 9) % 3 WHEN 0 THEN 'Марка' WHEN 1 THEN 'МАРКА' ELSE 'марка' END || printf('%05d', i % " +
                 n(scale.marks()) + ") || ' ' || (i % 1000 + 1) || 'г', "
                 "printf('ART-%07d', i), (i % 100000) / 100.0, i % 50, 0, 0, 0, printf('GG%03d', i % 100) FROM n");
    exec(db, numbers(scale.barcodes()) +
                 "INSERT INTO BARCODES (IDN, BARCODE, UNIT, RATE) SELECT printf('%08d', i / 2), 4600000000000 + i, 'шт', 1 FROM n");
    exec(db, "INSERT INTO GOODS_WAREHOUSE (IDN_GOODS, IDN_WAREHOUSE, PRICE, BALANCE) SELECT IDN, 'W1', PRICE + 1, BALANCE "
             "FROM GOODS ORDER BY IDN");
    exec(db, numbers(scale.rules()) +
                 "INSERT INTO GOODS_LIFE (IDN, IDN_GOODS, DISCNT_PRCNT, CNT_DD) SELECT printf('L%08d', i), printf('%08d', i * 10), "
                 "10 + (i % 3) * 10, 3 + i % 5 FROM n");
    exec(db, "INSERT INTO GOODS_LIFE (IDN, IDN_GOODS_GROUP, DISCNT_PRCNT, CNT_DD) SELECT 'LG' || IDN, IDN, 15, 5 FROM GOODS_GROUP");
    // Shelf lives ended long ago, except every (S / 50)th, which the reset moves into the
    // next 30 days.
    exec(db, numbers(scale.shelfLife()) +
                 "INSERT INTO GOODS_SHELF_LIFE (IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, IDN_USER, DT, COUNT_PRINT) "
                 "SELECT 'W1', printf('%08d', i), date('2020-01-01', '-' || (i % 3000) || ' days'), 'P1', "
                 "datetime('2019-01-01 10:00:00'), 0 FROM n");

    exec(db, "CREATE TEMP TABLE kinds (k INTEGER PRIMARY KEY, t TEXT, low TEXT)");
    exec(db, "INSERT INTO kinds VALUES (0, 'ПРИХОД', 'приход'), (1, 'РАСХОД', 'расход'), (2, 'ЗАКАЗ', 'заказ'), "
             "(3, 'ПЕРЕМЕЩЕНИЕ', 'перемещение'), (4, 'ПЕРЕОЦЕНКА', 'переоценка'), (5, 'ИНВЕНТАРИЗАЦИЯ', 'инвентаризация'), "
             "(6, 'СПИСАНИЕ', 'списание'), (7, 'НАЛИЧИЕЦЕНТОВ', 'наличиецентов'), (8, 'ВОЗВРАТСКЛАД', 'возвратсклад'), "
             "(9, 'ВОЗВРАТПОСТАВЩИК', 'возвратпоставщик'), (10, 'ПРИЕМСКЛ', 'приемскл'), (11, 'ПРИЕМПСВ', 'приемпсв')");
    exec(db, "CREATE TEMP TABLE k10 (k INTEGER PRIMARY KEY)");
    exec(db, numbers(kLinesPerDocument) + "INSERT INTO k10 SELECT i + 1 FROM n");
    // The history: about eight years of documents, all in the terminal's warehouse, one in
    // seventeen with its type in lower case; a tenth each "завершен", "Завершен", "ВРАБОТЕ"
    // and "сборка".
    exec(db, numbers(S) +
                 "INSERT INTO DOC_HEADER (TYPE, DATE, NUMBER, STATUS, WAREHOUSE_IN, WAREHOUSE_OUT, NAME) "
                 "SELECT (SELECT CASE WHEN i % 17 = 0 THEN low ELSE t END FROM kinds WHERE k = i % 12), "
                 "datetime('2015-01-01 08:00:00', '+' || (i * 251) || ' seconds'), printf('H%08d', i), "
                 "CASE i % 10 WHEN 1 THEN 'завершен' WHEN 2 THEN 'Завершен' WHEN 3 THEN 'ВРАБОТЕ' WHEN 4 THEN 'сборка' "
                 "ELSE 'ЗАВЕРШЕН' END, 'W1', 'W1', 'Кладовщик' FROM n");
    // Waiting: five of each kind in W1 (statuses in several cases), 240 elsewhere, and the
    // receipts to take into work.
    exec(db, numbers(12 * kWaitingPerKind) +
                 "INSERT INTO DOC_HEADER (TYPE, DATE, NUMBER, STATUS, WAREHOUSE_IN, WAREHOUSE_OUT, NAME) "
                 "SELECT (SELECT t FROM kinds WHERE k = i % 12), datetime('2031-01-01 09:00:00', '+' || i || ' minutes'), "
                 "printf('WT%04d', i), CASE i / 12 WHEN 0 THEN 'НОВЫЙ' WHEN 1 THEN 'новый' WHEN 2 THEN 'НАДОРАБОТКУ' "
                 "WHEN 3 THEN 'НаДоРаБоТкУ' ELSE 'Новый' END, 'W1', 'W1', 'Иванова' FROM n");
    exec(db, numbers(kWaitingElsewhere) +
                 "INSERT INTO DOC_HEADER (TYPE, DATE, NUMBER, STATUS, WAREHOUSE_IN, WAREHOUSE_OUT, NAME) "
                 "SELECT (SELECT t FROM kinds WHERE k = i % 12), datetime('2031-02-01 09:00:00', '+' || i || ' minutes'), "
                 "printf('WO%04d', i), CASE i % 3 WHEN 0 THEN 'НОВЫЙ' WHEN 1 THEN 'новый' ELSE 'надоработку' END, "
                 "'W3', 'W3', 'Петрова' FROM n");
    exec(db, numbers(kWorkDocuments) +
                 "INSERT INTO DOC_HEADER (TYPE, DATE, NUMBER, STATUS, WAREHOUSE_IN, WAREHOUSE_OUT, NAME) "
                 "SELECT 'ПРИХОД', datetime('2030-01-01 10:00:00', '+' || i || ' minutes'), printf('WK%04d', i), 'НОВЫЙ', "
                 "'W2', 'W2', 'Сидорова' FROM n");
    // Ten lines per document, written in the key's order.
    exec(db, "INSERT INTO DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, COUNT_FACT, PRICE_RETAIL, BARCODE) "
             "SELECT h.TYPE, h.DATE, h.NUMBER, l.k, printf('%08d', (h.rowid * 7 + l.k * 13) % " + G + "), l.k, l.k, 12.5, "
             "4600000000000 + 2 * ((h.rowid * 7 + l.k * 13) % " + G + ") "
             "FROM DOC_HEADER h CROSS JOIN k10 l ORDER BY h.TYPE, h.DATE, h.NUMBER, l.k");
    // Serial numbers on one line in ten, and one that moved three times.
    exec(db, "INSERT INTO DOC_LINE_SN (TYPE, DATE, NUMBER, LINENUM, BARCODE, COUNT_FACT, IDN_GOODS, SN_GOODS, DATE_INS, REC_STAT) "
             "SELECT l.TYPE, l.DATE, l.NUMBER, l.LINENUM, l.BARCODE, 1, l.IDN, printf('SN%09d', l.rowid), l.DATE, 0 "
             "FROM DOC_LINE l WHERE l.rowid % 10 = 0 AND l.NUMBER LIKE 'H%'");
    exec(db, "INSERT INTO DOC_LINE_SN (TYPE, DATE, NUMBER, LINENUM, BARCODE, COUNT_FACT, IDN_GOODS, SN_GOODS, DATE_INS, REC_STAT) "
             "SELECT h.TYPE, h.DATE, h.NUMBER, 1, '', 1, '" + std::string(kStoryGoods) + "', '" + kStorySerial +
                 "', h.DATE, 0 FROM DOC_HEADER h WHERE h.NUMBER IN ('H00000100', 'H00000200', 'H00000300')");
    exec(db, numbers(scale.priceChecks()) +
                 "INSERT INTO GOODS_PRICECHECK (TTYPE, IDN_GOODS, IDN_WAREHOUSE, IDN_DEV, ENTER_BARCODE, COUNT_ADD, "
                 "IDN_PERSONAL, DATE_INS, DATE_INS_TSD) SELECT 1, printf('%08d', i % " + G + "), 'W1', 'T1', "
                 "4600000000000 + 2 * (i % " + G + "), 1, 'P1', datetime('2015-01-01 08:00:00', '+' || (i * 251) || ' seconds'), "
                 "datetime('2015-01-01 08:00:00', '+' || (i * 251) || ' seconds') FROM n");
    exec(db, "COMMIT");
    exec(db, "PRAGMA journal_mode = WAL");
    reset(db, scale);
}

}  // namespace zldr::bench::shop
