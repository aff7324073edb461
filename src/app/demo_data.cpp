/*
 * Builds the schema of an embedded SQLite database and fills it with fixed sample rows, plus a few
 * whose dates are reckoned from today. FillDemoData runs the steps in order: refuse a wrong
 * engine, make the folder, let buildSchema run the schema worker, then check for existing rows and
 * insert everything in one transaction. The rows come from shop() and kShelfLifeDays, and
 * insertText turns a table's column list into its parameterised insert. DemoDataStatements lists
 * the same statements from the same constants without running them, so the two functions have to
 * be changed together.
 */
#include "app/demo_data.h"

#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <vector>

namespace zldr {

namespace {

// One table's rows; every value is text (SQLite's column affinity stores numbers as
// numbers), nullptr is NULL.
struct TableRows {
    // Goes into the SQL text as it stands and is read as Latin-1, so it has to be a plain table
    // name from this file and not text from outside.
    const char* table;
    // Values are bound by position: each row needs exactly as many values as there are columns, in
    // the same order. Nothing here compares the two lengths, so adding a column means adding a
    // value, or nullptr, to each row of that table.
    std::vector<const char*> columns;
    // Left empty in kShelfLifeShape, whose rows are worked out when the database is filled.
    std::vector<std::vector<const char*>> rows;
};

// The shop: one store with its back room, a supplier and a customer, five goods groups,
// goods sold by the piece, by weight and with serial numbers.
const std::vector<TableRows>& shop() {
    // Built once, on the first call, and shared by reference afterwards. Tables are filled in the
    // order they stand here. The rows agree with each other and should stay so: BALANCE in GOODS
    // is the sum over the warehouses (goods 1001: 24 in W1 and 40 in W2 make 64), a discount price
    // follows from its percentage (112.00 less 10 % is 100.80), and a document line repeats the
    // type, date and number of its header. The first receipt also has to match kDemoReceiptNumber
    // and kDemoReceiptDate in the header.
    static const std::vector<TableRows> tables = {
        {"WAREHOUSE",
         {"IDN", "IDN_PARENT", "TTYPE", "CODE", "NM", "BEGIN_SHELF_LIFE"},
         {{"W1", nullptr, "1", "1", "Магазин «Центральный»", "180"},
          {"W2", nullptr, "1", "2", "Склад «Северный»", "180"}}},
        {"WAREHOUSE_CELLS",
         {"IDN", "CODE", "NM", "IDN_WAREHOUSE"},
         {{"C1", "1", "Стеллаж 1, полка A", "W2"}, {"C2", "2", "Стеллаж 1, полка B", "W2"}, {"C3", "3", "Холодильная камера", "W2"}}},
        {"ENT",
         {"IDN", "CODE", "NM", "SNM", "EDRPOUINN", "ADDRESS", "NM_BANK", "MFO_BANK", "SETL_ACC_BANK", "CAN_RETURN"},
         {{"E1", "1", "ООО «Зельдар Маркет»", "Зельдар Маркет", "7701000001", "г. Тверь, ул. Советская, 1", "АО «Банк»",
           "044525000", "40702810000000000001", "0"},
          {"E2", "2", "ООО «Молочный двор»", "Молочный двор", "6901000002", "Тверская обл., д. Луговое", "АО «Банк»",
           "044525000", "40702810000000000002", "1"},
          {"E3", "3", "ИП Петров П. П.", "Петров", "690100000003", "г. Тверь, пр. Ленина, 5", nullptr, nullptr, nullptr, "0"}}},
        {"PERSONAL",
         {"IDN", "CODE", "NAME", "IDN_WAREHOUSE"},
         {{"P1", "101", "Иванова Анна", "W1"}, {"P2", "102", "Смирнов Олег", "W1"}, {"P3", "103", "Кузнецова Мария", "W2"}}},
        {"PERSONAL_WAREHOUSE",
         {"IDN_PERSONAL", "IDN_WAREHOUSE"},
         {{"P1", "W1"}, {"P2", "W1"}, {"P2", "W2"}, {"P3", "W2"}}},
        {"MERCHA", {"IDN", "CODE", "NAME"}, {{"M1", "201", "Фёдоров Илья"}}},
        {"GOODS_GROUP",
         {"IDN", "IDN_PARENT", "NAME", "ARTICUL"},
         {{"GG1", nullptr, "Продукты", "01"},
          {"GG2", "GG1", "Молочные продукты", "0101"},
          {"GG3", "GG1", "Бакалея", "0102"},
          {"GG4", "GG1", "Овощи и фрукты", "0103"},
          {"GG5", nullptr, "Бытовая техника", "02"}}},
        {"UNITS",
         {"IDN", "CODE", "NM", "SNM"},
         {{"U1", "796", "Штука", "шт"}, {"U2", "166", "Килограмм", "кг"}, {"U3", "778", "Упаковка", "упак"}}},
        {"GOODS",
         {"IDN", "NAME", "SNAME", "PRICE", "ARTICUL", "IDN_GOODS_GROUP", "VENDOR", "COUNTRY", "TNGWGHT", "SN", "BALANCE"},
         {{"1001", "Молоко 3,2% 1 л", "Молоко 1 л", "89.90", "MLK-001", "GG2", "Молочный двор", "Россия", "2", "0", "64"},
          {"1002", "Кефир 2,5% 0,9 л", "Кефир 0,9 л", "74.50", "MLK-002", "GG2", "Молочный двор", "Россия", "2", "0", "30"},
          {"1003", "Сметана 20% 300 г", "Сметана 300 г", "112.00", "MLK-003", "GG2", "Молочный двор", "Россия", "2", "0", "18"},
          {"1004", "Творог 5% 200 г", "Творог 200 г", "95.00", "MLK-004", "GG2", "Молочный двор", "Россия", "2", "0", "22"},
          {"1005", "Гречка ядрица 900 г", "Гречка 900 г", "129.00", "GRC-001", "GG3", "Алтайские крупы", "Россия", "2", "0", "40"},
          {"1006", "Рис круглый 900 г", "Рис 900 г", "115.00", "GRC-002", "GG3", "Алтайские крупы", "Россия", "2", "0", "35"},
          {"1007", "Сахар 1 кг", "Сахар 1 кг", "79.00", "GRC-003", "GG3", "Сахарный завод", "Россия", "2", "0", "50"},
          {"1008", "Яблоки Гала", "Яблоки", "159.00", "100008", "GG4", nullptr, "Сербия", "1", "0", "42.5"},
          {"1009", "Картофель", "Картофель", "45.00", "100009", "GG4", nullptr, "Россия", "1", "0", "120.75"},
          {"1010", "Чайник электрический 1,7 л", "Чайник", "2490.00", "TEH-001", "GG5", "Теплотех", "Китай", "2", "1", "6"},
          {"1011", "Миксер ручной", "Миксер", "1890.00", "TEH-002", "GG5", "Теплотех", "Китай", "2", "1", "4"},
          {"1012", "Масло сливочное 82,5% 180 г", "Масло 180 г", "199.00", "MLK-005", "GG2", "Молочный двор", "Россия", "2",
           "0", "26"}}},
        {"BARCODES",
         {"IDN", "BARCODE", "UNIT", "RATE", "OPT_UNIT"},
         {{"1001", "4601234000017", "шт", "1", nullptr},
          {"1001", "4601234000109", "упак", "12", "упак"},
          {"1002", "4601234000024", "шт", "1", nullptr},
          {"1003", "4601234000031", "шт", "1", nullptr},
          {"1004", "4601234000048", "шт", "1", nullptr},
          {"1005", "4601234000055", "шт", "1", nullptr},
          {"1006", "4601234000062", "шт", "1", nullptr},
          {"1007", "4601234000079", "шт", "1", nullptr},
          {"1007", "4601234000116", "упак", "10", "упак"},
          {"1008", "2210000800000", "кг", "1", nullptr},
          {"1009", "2210000900000", "кг", "1", nullptr},
          {"1010", "4601234000086", "шт", "1", nullptr},
          {"1011", "4601234000093", "шт", "1", nullptr},
          {"1012", "4601234000123", "шт", "1", nullptr}}},
        {"BARCODES_UNIT",
         {"IDN", "BARCODE", "IDN_UNITS", "RATE", "IDN_UNITS_OPT"},
         {{"1001", "4601234000109", "U3", "12", "U3"}, {"1007", "4601234000116", "U3", "10", "U3"}}},
        {"GOODS_WAREHOUSE",
         {"IDN_GOODS", "IDN_WAREHOUSE", "PRICE", "BALANCE", "OPT_PRICE", "OPT_COUNT", "DISCNT_NM", "DISCNT_PRCNT",
          "DISCNT_PRICE", "last_idn_ent", "last_count"},
         {{"1001", "W1", "89.90", "24", "84.00", "12", nullptr, nullptr, nullptr, "E2", "48"},
          {"1001", "W2", "89.90", "40", "84.00", "12", nullptr, nullptr, nullptr, "E2", "48"},
          {"1002", "W1", "74.50", "12", nullptr, nullptr, nullptr, nullptr, nullptr, "E2", "24"},
          {"1002", "W2", "74.50", "18", nullptr, nullptr, nullptr, nullptr, nullptr, "E2", "24"},
          {"1003", "W1", "112.00", "18", nullptr, nullptr, "Неделя сметаны", "10", "100.80", "E2", "20"},
          {"1004", "W1", "95.00", "22", nullptr, nullptr, nullptr, nullptr, nullptr, "E2", "30"},
          {"1005", "W1", "129.00", "15", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1005", "W2", "127.00", "25", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1006", "W1", "115.00", "35", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1007", "W1", "79.00", "20", "75.00", "10", nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1007", "W2", "79.00", "30", "75.00", "10", nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1008", "W1", "159.00", "42.5", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1009", "W1", "45.00", "120.75", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1010", "W1", "2490.00", "2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1010", "W2", "2450.00", "4", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1011", "W2", "1890.00", "4", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"1012", "W1", "199.00", "26", nullptr, nullptr, nullptr, nullptr, nullptr, "E2", "30"}}},
        {"GOODS_ENT_RETURN", {"IDN_GOODS", "IDN_ENT", "IDN_WAREHOUSE"}, {{"1001", "E2", "W1"}, {"1002", "E2", "W1"}}},
        {"ENT_WAREHOUSE_RETURN", {"IDN_ENT", "IDN_WAREHOUSE"}, {{"E2", "W2"}}},
        // Markdown rules of the dairy group: 30 % off three days before the last date, 50 % on the last day.
        {"GOODS_LIFE",
         {"IDN", "IDN_GOODS_GROUP", "IDN_GOODS", "DISCNT_PRCNT", "CNT_DD"},
         {{"L1", "GG2", nullptr, "30", "3"}, {"L2", "GG2", nullptr, "50", "1"}}},
        {"DOC_DSCRN",
         {"DOC_TYPE", "IDN_PARAM", "NM"},
         {{"ПРИХОД", "1", "Недостача"}, {"ПРИХОД", "2", "Пересорт"}, {"ПРИХОД", "3", "Брак"}, {"ИНВЕНТАРИЗАЦИЯ", "1", "Пересчёт"}}},
        {"DOC_HEADER",
         {"TYPE", "DATE", "NUMBER", "STATUS", "NAME", "WAREHOUSE_IN", "WAREHOUSE_OUT", "ENT_IN", "ENT_OUT", "ENT_NM_IN",
          "ENT_NM_OUT", "CMT", "AUTHOR", "DOCBARCODE"},
         {{"ПРИХОД", "2026-12-14 09:30:00", "ПР-0001", "НОВЫЙ", "Приход от поставщика", "W1", nullptr, "E1", "E2",
           "Зельдар Маркет", "Молочный двор", "Утренняя поставка молочки", "Бухгалтерия", "2900000000014"},
          {"РАСХОД", "2026-12-14 10:00:00", "РС-0001", "НОВЫЙ", "Отгрузка покупателю", nullptr, "W1", "E3", "E1", "Петров",
           "Зельдар Маркет", nullptr, "Бухгалтерия", "2900000000021"},
          {"ЗАКАЗ", "2026-12-14 10:15:00", "ЗК-0001", "НОВЫЙ", "Заказ покупателя", nullptr, "W2", "E3", "E1", "Петров",
           "Зельдар Маркет", "Собрать к 15:00", "Бухгалтерия", "2900000000038"},
          {"ПЕРЕМЕЩЕНИЕ", "2026-12-14 11:00:00", "ПМ-0001", "НОВЫЙ", "Со склада в магазин", "W1", "W2", nullptr, nullptr,
           nullptr, nullptr, nullptr, "Бухгалтерия", "2900000000045"},
          {"ПЕРЕОЦЕНКА", "2026-12-14 12:00:00", "ПО-0001", "НОВЫЙ", "Новые цены на крупы", "W1", nullptr, nullptr, nullptr,
           nullptr, nullptr, nullptr, "Бухгалтерия", "2900000000052"},
          {"ИНВЕНТАРИЗАЦИЯ", "2026-12-15 08:00:00", "ИН-0001", "НОВЫЙ", "Пересчёт молочного отдела", "W1", nullptr,
           nullptr, nullptr, nullptr, nullptr, nullptr, "Бухгалтерия", "2900000000069"},
          {"СПИСАНИЕ", "2026-12-15 09:00:00", "СП-0001", "НОВЫЙ", "Списание просрочки", nullptr, "W1", nullptr, nullptr,
           nullptr, nullptr, nullptr, "Бухгалтерия", "2900000000076"},
          {"ВОЗВРАТПОСТАВЩИК", "2026-12-15 10:00:00", "ВП-0001", "НОВЫЙ", "Возврат поставщику", nullptr, "W1", "E2", "E1",
           "Молочный двор", "Зельдар Маркет", "Брак упаковки", "Бухгалтерия", "2900000000083"}}},
        {"DOC_LINE",
         {"TYPE", "DATE", "NUMBER", "LINENUM", "IDN", "COUNT_PLAN", "COUNT_FACT", "PRICE_RETAIL", "PRICE_SUPPLIER", "BARCODE",
          "UNIT_NM"},
         {{"ПРИХОД", "2026-12-14 09:30:00", "ПР-0001", "1", "1001", "24", "0", "89.90", "61.00", "4601234000017", "шт"},
          {"ПРИХОД", "2026-12-14 09:30:00", "ПР-0001", "2", "1002", "12", "0", "74.50", "52.00", "4601234000024", "шт"},
          {"ПРИХОД", "2026-12-14 09:30:00", "ПР-0001", "3", "1012", "10", "0", "199.00", "150.00", "4601234000123", "шт"},
          {"РАСХОД", "2026-12-14 10:00:00", "РС-0001", "1", "1005", "5", "0", "129.00", nullptr, "4601234000055", "шт"},
          {"РАСХОД", "2026-12-14 10:00:00", "РС-0001", "2", "1007", "10", "0", "79.00", nullptr, "4601234000079", "шт"},
          {"ЗАКАЗ", "2026-12-14 10:15:00", "ЗК-0001", "1", "1001", "12", "0", "89.90", nullptr, "4601234000017", "шт"},
          {"ЗАКАЗ", "2026-12-14 10:15:00", "ЗК-0001", "2", "1005", "4", "0", "127.00", nullptr, "4601234000055", "шт"},
          {"ЗАКАЗ", "2026-12-14 10:15:00", "ЗК-0001", "3", "1010", "1", "0", "2450.00", nullptr, "4601234000086", "шт"},
          {"ПЕРЕМЕЩЕНИЕ", "2026-12-14 11:00:00", "ПМ-0001", "1", "1007", "10", "0", "79.00", nullptr, "4601234000079", "шт"},
          {"ПЕРЕМЕЩЕНИЕ", "2026-12-14 11:00:00", "ПМ-0001", "2", "1011", "2", "0", "1890.00", nullptr, "4601234000093", "шт"},
          {"ПЕРЕОЦЕНКА", "2026-12-14 12:00:00", "ПО-0001", "1", "1005", "0", "0", "135.00", nullptr, "4601234000055", "шт"},
          {"ПЕРЕОЦЕНКА", "2026-12-14 12:00:00", "ПО-0001", "2", "1006", "0", "0", "119.00", nullptr, "4601234000062", "шт"},
          {"ИНВЕНТАРИЗАЦИЯ", "2026-12-15 08:00:00", "ИН-0001", "1", "1001", "24", "0", "89.90", nullptr, "4601234000017", "шт"},
          {"ИНВЕНТАРИЗАЦИЯ", "2026-12-15 08:00:00", "ИН-0001", "2", "1003", "18", "0", "112.00", nullptr, "4601234000031", "шт"},
          {"ИНВЕНТАРИЗАЦИЯ", "2026-12-15 08:00:00", "ИН-0001", "3", "1004", "22", "0", "95.00", nullptr, "4601234000048", "шт"},
          {"СПИСАНИЕ", "2026-12-15 09:00:00", "СП-0001", "1", "1002", "2", "0", "74.50", nullptr, "4601234000024", "шт"},
          {"ВОЗВРАТПОСТАВЩИК", "2026-12-15 10:00:00", "ВП-0001", "1", "1001", "3", "0", "89.90", "61.00", "4601234000017",
           "шт"}}},
    };
    return tables;
}

// Last dates around today, so the shelf-life list has goods in each markdown stage.
const TableRows kShelfLifeShape{"GOODS_SHELF_LIFE", {"IDN_WAREHOUSE", "IDN_GOODS", "LAST_DATE", "IDN_USER", "DT"}, {}};
// Pairs of a goods number and the days from today to its last date; a negative number lies in the
// past. All five goods belong to group GG2, which the GOODS_LIFE rules cover, and are stocked in
// W1. So 1004 ended yesterday, 1001 ends today, 1002 is inside the three-day rule, and 1003 and
// 1012 are still outside it.
const int kShelfLifeDays[][2] = {{1001, 0}, {1002, 2}, {1003, 5}, {1004, -1}, {1012, 20}};

// Makes one '?' per column and leaves the values to be bound later, so one text serves all rows of
// a table. ENT_WAREHOUSE_RETURN gives "insert into ENT_WAREHOUSE_RETURN (IDN_ENT, IDN_WAREHOUSE)
// values (?, ?)". Only the column list matters here, which is why a shape without rows works too.
QString insertText(const TableRows& t) {
    QStringList columns, marks;
    for (const char* c : t.columns) {
        columns << QString::fromLatin1(c);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(QString::fromLatin1(t.table), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// The server made the settings row; the shop names its own enterprise there.
const db::Sql kSettings = db::Sql{{}, QStringLiteral("update SETTING set IDN_ENT = 'E1' where IDN = 1")};

// Rows the accounting side or the terminals put there: any of them and the database is in use.
const db::Sql kRowsInUse = db::Sql{
    {},
    QStringLiteral("select (select count(*) from GOODS) + (select count(*) from GOODS_GROUP) + (select count(*) from "
                   "WAREHOUSE) + (select count(*) from PERSONAL) + (select count(*) from ENT) + (select count(*) from "
                   "DEV) + (select count(*) from DOC_HEADER) + (select count(*) from UNITS)")};

// The schema worker's cycles until one finds nothing left to do; the last step error otherwise.
Status buildSchema(const db::ConnectionInfo& info) {
    // The worker's notices write into this string and the list below by reference. Both are
    // declared before the worker and therefore outlive it.
    QString lastError;
    QStringList states;
    schema::SchemaWorker worker(std::make_unique<schema::DbStatementExecutor>(info), schema::MainSchedule(),
                                schema::WorkerNotices{[&](const QString& line) {
                                                          // A step error is recognised only by this beginning
                                                          // of the log line, so the wording has to stay in
                                                          // step with what the worker writes. If several such
                                                          // lines come in one cycle, the last one wins;
                                                          // simplified() folds line breaks and runs of spaces,
                                                          // so the message fits on one line.
                                                          if (line.startsWith(QStringLiteral("Ошибка обновления")))
                                                              lastError = line.simplified();
                                                      },
                                                      [&](const QString& s) { states << s; }});
    // A cycle that reached the database but logged a step error is followed by another, up to five
    // in all. A database that does not open ends the loop at once, with no further tries.
    for (int cycle = 0; cycle < 5; ++cycle) {
        // Without this, an error from an earlier cycle would make a later clean one look failed.
        lastError.clear();
        worker.runCycle();
        // With no state reported yet the index is -1, for which value() gives an empty string, so
        // silence counts as not opened. The list is kept across cycles: a cycle that reports no
        // state is judged by the last one reported.
        if (states.value(states.size() - 1) != QLatin1String("YES"))
            return Status::error(ErrorKind::Connection,
                                 lastError.isEmpty() ? QStringLiteral("the database cannot be opened") : lastError);
        if (lastError.isEmpty()) return Status::ok();
    }
    // Reached only when all five cycles logged an error; the message is the one from the fifth.
    return Status::error(ErrorKind::Database, lastError);
}

}  // namespace

// Runs nothing and needs no database. The order is that of the list and not of execution: the
// settings update stands second here, but FillDemoData runs it last.
db::StatementList DemoDataStatements() {
    const QString f = QStringLiteral("demo data");
    db::StatementList list{{f, QStringLiteral("rows in use"), kRowsInUse}, {f, QStringLiteral("settings"), kSettings}};
    // One entry per table, however many rows it has, because the rows differ only in their bound
    // values.
    for (const TableRows& t : shop()) list.push_back({f, QString::fromLatin1(t.table), db::Sql{{}, insertText(t)}});
    // The shelf-life table is not part of shop(), since its dates depend on the day of filling, so
    // it has to be added by itself.
    list.push_back({f, QString::fromLatin1(kShelfLifeShape.table), db::Sql{{}, insertText(kShelfLifeShape)}});
    return list;
}

Result<QString> FillDemoData(const db::ConnectionInfo& info) {
    // Tested before anything is touched, so a refused call leaves no folder and no schema behind.
    if (info.engine != db::Engine::Sqlite)
        return Status::refused(QStringLiteral("the database is on SQL Server: demo data is only for the embedded database"));
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the schema worker opens the file.
    QDir().mkpath(QFileInfo(info.sqliteFile).absolutePath());
    // This has to come before the check for rows in use, because that query names tables which a
    // new file does not have yet. The worker gets only the connection info and works outside the
    // transaction below, so the schema stays in place even if filling is then refused or fails.
    if (const Status built = buildSchema(info); !built)
        return built.withContext(QStringLiteral("the schema could not be made: "));

    QStringList summary;
    try {
        db::Connection c(info);
        c.open();
        // Covers the check as well as the writing. The rows become permanent only at the commit
        // near the end, and a refusal or an exception leaves the block before reaching it.
        db::Transaction tx(c);
        {
            // The inner block ends this statement's life before the inserts begin on the same
            // connection.
            db::Statement q(c);
            q.setText(kRowsInUse);
            q.open();
            // The query adds the counts of eight tables into one number. After one filling, with
            // no terminal registered, it gives 12 goods + 5 groups + 2 warehouses + 3 staff + 3
            // counterparties + 0 terminals + 8 documents + 3 units = 36, so a second run is
            // refused instead of doubling the shop.
            if (!q.atEnd() && q.field(0).asInt() > 0)
                return Status::refused(
                    QStringLiteral("the database %1 already holds data (goods, staff, warehouses, counterparties, "
                                   "terminals or documents): demo data goes only into an empty one")
                        .arg(info.sqliteFile));
        }
        // Writes all rows of one table through a single statement, whose text is set once and run
        // again for each row. It takes ready strings and not TableRows::rows, so that the fixed
        // rows and the computed shelf-life rows go the same way.
        auto insert = [&](const TableRows& t, const std::vector<std::vector<QString>>& rows) {
            db::Statement q(c);
            q.setText(db::Sql{{}, insertText(t)});
            for (const auto& row : rows) {
                // The values are added one after another, so those of the previous row have to go
                // first; otherwise a second row would add its values behind the first row's.
                q.clearParameters();
                for (const QString& v : row) {
                    // A null QString stands for SQL NULL. The test is isNull and not isEmpty, so
                    // an empty text would still be written as text.
                    if (v.isNull()) q.addNull();
                    else q.addText(v);
                }
                q.execute();
            }
            // Adds an entry such as "GOODS 12" for the result. It counts the rows handed in, which
            // equals the rows written once no execute has thrown.
            summary << QStringLiteral("%1 %2").arg(QString::fromLatin1(t.table)).arg(rows.size());
        };
        for (const TableRows& t : shop()) {
            std::vector<std::vector<QString>> rows;
            for (const auto& r : t.rows) {
                std::vector<QString> values;
                // Keeps nullptr apart from text: it becomes the null QString that the insert above
                // looks for. The values are read as UTF-8 because many are Cyrillic, while table
                // and column names are read as Latin-1.
                for (const char* v : r) values.push_back(v ? QString::fromUtf8(v) : QString());
                rows.push_back(std::move(values));
            }
            insert(t, rows);
        }
        // Read once before the loop, so all shelf-life rows are reckoned from the same day even if
        // midnight passes meanwhile.
        const QDate today = QDate::currentDate();
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        std::vector<std::vector<QString>> life;
        // The number becomes text again to match the IDN in GOODS. If today is 2026-12-14, goods
        // 1004 with -1 gets "2026-12-13 00:00:00" and goods 1012 with 20 gets "2027-01-03
        // 00:00:00". W1 and P1 are the warehouse and the staff member from shop().
        for (const auto& [goods, days] : kShelfLifeDays)
            life.push_back({QStringLiteral("W1"), QString::number(goods),
                            today.addDays(days).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"),
                            QStringLiteral("P1"), now});
        // Comes after the shop's tables, so the goods, the warehouse and the person these rows
        // name are already there.
        insert(kShelfLifeShape, life);
        {
            // Runs after the ENT rows, because it points the settings at E1. It is an update of
            // row 1, which the schema worker's run has to have made; it adds no row and so does
            // not appear in the summary.
            db::Statement q(c);
            q.setText(kSettings);
            q.execute();
        }
        // Has to stay the last database step: anything written after it would not stand or fall
        // with the rest.
        tx.commit();
    } catch (const db::DbError& e) {
        // The transaction, the connection and the statements were declared inside the try block,
        // so they are already destroyed when this runs. Only database errors are turned into a
        // status here; other exceptions pass on to the caller.
        return Status::fromError(e).withContext(QStringLiteral("demo data not written: "));
    }
    // The entries stand in the order of writing: "WAREHOUSE 2, WAREHOUSE_CELLS 3, ENT 3" comes
    // first and "GOODS_SHELF_LIFE 5" last.
    return summary.join(QStringLiteral(", "));
}

}  // namespace zldr
