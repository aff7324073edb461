#pragma once
// The work states of a document: the status line a terminal sends (from SETDOCSTATUS,
// ASSEMBL or GETNEWDOC), the transition check and the stamps of each step, the
// registration of documents made on a terminal, and the mark of a failed completion.

#include "db/sql.h"
#include "protocol/dispatch.h"
#include "handlers/document_common.h"

#include <QHash>
#include <QString>

namespace zldr {

class ExchangeContext;

extern const QString kStatusNew;        // "НОВЫЙ"
extern const QString kStatusInWork;     // "ВРАБОТЕ"
extern const QString kStatusAssembly;   // "СБОРКА"
extern const QString kStatusComplete;   // "ЗАВЕРШЕН"
extern const QString kStatusRework;     // "НАДОРАБОТКУ"
extern const QString kTypeStockCount;   // "ИНВЕНТАРИЗАЦИЯ"
extern const QString kTypeOrder;        // "ЗАКАЗ"

// A status line, parsed by its rules.
struct StatusLine {
    QString status;        // as sent
    QString storedStatus;  // what STATUS gets: "НАДОРАБОТКУ_" is stored as "НАДОРАБОТКУ"
    DocumentKey key;
    QString device;        // IDDEV as sent
    bool newDoc = false;   // NEW_DOC "1"
    bool autoAssembl = false;
    bool pack = false;     // PACK "1": the completion carries packs
    int countSn = 0;       // above 0: the completion carries serial numbers
    QString userOkWork;    // USERIDN_OKWORK as sent
    // DOC_HEADER columns with the values the line gives them.
    QHash<QString, SqlValue> header;

    // "ЗАВЕРШЕН" or "НАДОРАБОТКУ" exactly.
    bool completing() const;
};

// Dates that do not parse and numbers that are none are errors.
[[nodiscard]] StatusLine ReadStatusLine(const QString& line);

// What the error paths of the entry points need of a status line in progress.
struct StatusRun {
    bool completing = false;  // a failure marks the document failed
    QString status;
    QString device;
    std::optional<DocumentKey> key;
    QString userOkWork;
};

// Handles one status line: writes the replies; for completing statuses reads and stores
// the completion upload, all of it or nothing. Failures propagate.
void SetDocumentStatus(ExchangeContext& ctx, const QString& line, StatusRun& run);

// Records a failed completion on the document (interface variant 777 only).
void MarkDocumentFailed(ExchangeContext& ctx, const StatusRun& run, const QString& error);

// Rows 8 and 20 of the command table: SETDOCSTATUS and ASSEMBL.
std::vector<CommandRow> DocumentStatusCommands();

db::StatementList DocumentStatusStatements();

}  // namespace zldr
