/*
 * Plays one terminal command in-process against a SQLite file and aborts when a completion is
 * found stored in part. RunDialogue keeps one Fixture for the process; its constructor builds the
 * schema, inserts the seed rows and copies the tables in kWritten to FUZZSEED_ tables. Each run
 * then restores those tables, sends the command line and the input's lines through a scripted
 * terminal, and queries what is left in the database. The copies have to exist before the first
 * run, as both the restore and the closing query read them.
 */
#include "dialogue.h"

#include "fuzz_input.h"

#include "db/database.h"
#include "handlers/install.h"
#include "host/connection_params.h"
#include "host/listener.h"
#include "host/paths.h"
#include "protocol/exchange.h"
#include "schema/db_executor.h"
#include "schema/schedule.h"
#include "schema/worker.h"

#include "support/scripted_terminal.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace zldr::fuzz {

namespace {

// The tables a dialogue may write; each is put back from its seed copy before every input.
const char* const kWritten[] = {"DEV", "DOC_HEADER", "DOC_HEADER_PAY", "DOC_LINE", "DOC_LINE_PACK",
                                "DOC_LINE_SN", "DOC_PACK", "GOODS", "BARCODES"};

// Run in this order: goods come ahead of the bar codes and lines that name them, and headers ahead
// of the lines and packs with the same TYPE, DATE and NUMBER.
const char* const kSeed[] = {
    "insert into GOODS (IDN, NAME, ARTICUL) values ('G1', 'Товар G1', 'ART-001'), ('G2', 'Товар G2', null), "
    "('G3', 'Товар G3', 'ART-003'), ('W1', 'Весовой', 'WEIGHT-1')",
    "insert into BARCODES (IDN, BARCODE) values ('G1', '4820000000011'), ('G2', '4820000000028'), "
    "('W1', '2200123400000')",
    "insert into DEV (IDN, PRF) values ('357', 'ТДАА'), ('358', 'ТДАБ')",
    "insert into DOC_HEADER (TYPE, DATE, NUMBER, STATUS, IDDEV, TRADEPOINT) values "
    "('ПРИХОД', '2024-03-05 14:07:09', '1', 'ВРАБОТЕ', '357', 'МАГАЗИН 1'), "
    "('РАСХОД', '2024-03-05 14:07:09', '2', 'НОВЫЙ', null, null), "
    "('ЗАКАЗ', '2024-03-05 14:07:09', '3', 'ВРАБОТЕ', '357', 'МАГАЗИН 2'), "
    "('ИНВЕНТАРИЗАЦИЯ', '2024-03-05 14:07:09', '4', 'ВРАБОТЕ', '357', null), "
    "('ПРИХОД', '2024-03-05 14:07:09', '5', 'СБОРКА', '358', ' '), "
    "('ПЕРЕМЕЩЕНИЕ', '2024-03-05 14:07:09', '6', 'ЗАВЕРШЕН', '357', null)",
    "insert into DOC_LINE (TYPE, DATE, NUMBER, LINENUM, IDN, COUNT_PLAN, COUNT_FACT, PRICE_RETAIL) values "
    "('ПРИХОД', '2024-03-05 14:07:09', '1', 1, 'G1', 5, 0, 9.99), "
    "('ПРИХОД', '2024-03-05 14:07:09', '1', 2, 'G2', 3, 0, 9.99), "
    "('ЗАКАЗ', '2024-03-05 14:07:09', '3', 1, 'G3', 2, 0, 1.5)",
    "insert into DOC_PACK (IDN, TYPE, DATE, NUMBER, NUM, IDN_GOODS, DATE_INS, BARCODE) values "
    "(70, 'ПРИХОД', '2024-03-05 14:07:09', '1', 1, 'G1', '2024-03-05 15:00:00', '2900000000709')",
};

// Rows of a completion on a document whose step was not stored.
const char* const kHalfStored =
    "select (select count(*) from DOC_LINE_SN s where not exists (select 1 from DOC_HEADER h where "
    "  h.TYPE = s.TYPE and h.DATE = s.DATE and h.NUMBER = s.NUMBER and h.STATUS in ('ЗАВЕРШЕН', 'НАДОРАБОТКУ')))"
    " + (select count(*) from DOC_HEADER_PAY p where not exists (select 1 from DOC_HEADER h where "
    "  h.TYPE = p.TYPE and h.DATE = p.DATE and h.NUMBER = p.NUMBER and h.STATUS in ('ЗАВЕРШЕН', 'НАДОРАБОТКУ')))"
    " + (select count(*) from (select * from DOC_LINE l where not exists (select 1 from DOC_HEADER h where "
    "  h.TYPE = l.TYPE and h.DATE = l.DATE and h.NUMBER = l.NUMBER and h.STATUS in ('ЗАВЕРШЕН', 'НАДОРАБОТКУ'))"
    "  except select * from FUZZSEED_DOC_LINE))";

class Fixture {
public:
    Fixture() {
        if (!home_.isValid()) Fail("no temporary folder");
        InitPaths(home_.path(), QStringLiteral("zldrserver"));
        QDir().mkpath(home_.filePath(QStringLiteral("DB")));
        SetConnectionParameters({QString(), QString(), QStringLiteral("FUZZ"), QString()});
        // The paths and connection parameters are set first because the worker connects through
        // CurrentConnection. The fixture's own connection opens once the tables exist.
        buildSchema();
        db_ = std::make_unique<db::Connection>(*CurrentConnection());
        db_->open();
        for (const char* sql : kSeed) exec(QString::fromUtf8(sql));
        // Copied after the last seed statement, since a copy holds the rows present at that
        // moment. A table left out of kWritten would carry its rows from one input into the next.
        for (const char* table : kWritten)
            exec(QStringLiteral("create table FUZZSEED_%1 as select * from %1").arg(QLatin1String(table)));
        available_ = true;
    }

    void run(const QString& commandLine, const std::uint8_t* data, std::size_t size) {
        reset();
        test::ScriptedTerminal terminal(QStringList{commandLine} + Lines(data, size));
        const ServerState state{nullptr, &available_, nullptr, commands_};
        try {
            TCPServerExecuteCommand(terminal, state);
        } catch (const LineError&) {
            // The terminal closed the connection: the exchange ends there.
        }
        if (db_->inTransaction()) Fail("a transaction left open");
        db::Statement q(*db_);
        q.setText(QString::fromUtf8(kHalfStored));
        q.open();
        if (!q.atEnd() && q.field(0).asInt() != 0)
            Fail("a completion stored in part", commandLine + u'\n' + Lines(data, size).join(u'\n'));
    }

private:
    void buildSchema() {
        schema::SchemaWorker worker(std::make_unique<schema::DbStatementExecutor>(*CurrentConnection()),
                                    schema::MainSchedule(), schema::WorkerNotices{[](const QString&) {}, [](const QString&) {}});
        // Set before the cycles run, so the worker's pauses take no time.
        worker.setSleeper([](std::chrono::milliseconds) {});
        worker.runCycles(2);
    }

    void exec(const QString& sql) {
        db::Statement q(*db_);
        q.setText(sql);
        q.execute();
    }

    void reset() {
        db_->begin();
        // The tables refer to each other; the keys are checked once all are back.
        exec(QStringLiteral("pragma defer_foreign_keys = on"));
        for (const char* table : kWritten) {
            exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
            // Columns are matched by position, which holds because the copy was created with
            // select * from the same table.
            exec(QStringLiteral("insert into %1 select * from FUZZSEED_%1").arg(QLatin1String(table)));
        }
        db_->commit();
    }

    // Every input commits several times: in memory when the machine has it, not on a disk.
    QTemporaryDir home_{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/zldr-fuzz-XXXXXX")
                                                                   : QDir::tempPath() + QStringLiteral("/zldr-fuzz-XXXXXX")};
    // Declared after home_, so it is destroyed first and the file is closed before its folder is
    // removed.
    std::unique_ptr<db::Connection> db_;
    std::atomic<bool> available_{false};
    const std::shared_ptr<const CommandTable> commands_ = BuiltInCommands();
};

}  // namespace

void RunDialogue(const QString& commandLine, const std::uint8_t* data, std::size_t size) {
    // Constructed on the first call; later inputs pay for the restore of the rows but not for the
    // schema.
    static Fixture fixture;
    fixture.run(commandLine, data, size);
}

}  // namespace zldr::fuzz
