#pragma once
// The document kinds of the catalogue download: the active documents of one type for the
// terminal's warehouse, each header followed by its lines and the goods those need.

#include "db/database.h"

#include <QString>

#include <exception>
#include <functional>

namespace zldr {

class ExchangeContext;

namespace catalogue {

// Which documents the trade point answer of the terminal leaves in.
struct TradePointFilter {
    enum class Mode { None, Equals, Without };
    Mode mode = Mode::None;
    QString address;  // trimmed and upper-cased, for Equals
};

bool IsDocumentKind(const QString& kind);

// Count line and documents of a document kind, on the exchange's open connection with its
// warehouse mode resolved.
void DownloadDocuments(ExchangeContext& ctx, const QString& kind, const TradePointFilter& tradePoint);

db::StatementList DocumentStatements();

// ---- shared by all kinds of the download

using Bind = std::function<void(db::Statement&)>;

// The lines a failure of the count or of the records is answered with.
void AnswerCountFailure(ExchangeContext& ctx, const std::exception& e);
void AnswerRecordsFailure(ExchangeContext& ctx, const std::exception& e);

// The count line of a download; false when the count failed (answered).
bool WriteCountLine(ExchangeContext& ctx, const db::Sql& sql, const Bind& bind);

// The fields of a counterparty record, over ENT.
QString CounterpartyFields();

// "<BEGIN_name>" / "<END_name>" for a block whose name ends with the command line.
QString CommandBlock(const ExchangeContext& ctx, const char* name);

}  // namespace catalogue
}  // namespace zldr
