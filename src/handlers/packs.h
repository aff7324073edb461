#pragma once
// "GETNEWPACK_": a new pack of a document with its EAN-13 barcode, kept only once the
// terminal confirms it.

#include "db/sql.h"
#include "protocol/dispatch.h"

#include <QString>

namespace zldr {

class ExchangeContext;

// prefix + id padded with "0" to 10 digits + the EAN-13 check digit of the first 12
// characters. An Error of kind TerminalInput when those are not all digits.
[[nodiscard]] QString PackBarcode(const QString& prefix, qint64 id);

// Row 12 of the command table: GETNEWPACK_.
std::vector<CommandRow> PackCommands();

db::StatementList PackStatements();

}  // namespace zldr
