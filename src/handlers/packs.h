#pragma once
// "GETNEWPACK_": a new pack of a document with its EAN-13 barcode, kept only once the
// terminal confirms it.

#include "db/sql.h"

#include <QString>

namespace zldr {

class ExchangeContext;

// prefix + id padded with "0" to 10 digits + the EAN-13 check digit of the first 12
// characters. std::runtime_error when those are not all digits.
QString PackBarcode(const QString& prefix, qint64 id);

void GetNewPack(ExchangeContext& ctx);

db::StatementList PackStatements();

}  // namespace zldr
