#pragma once
// "SETDOCOKSTATUS": one work step recorded on a document header, nothing else. Only the
// terminal that holds the document may record it, unless the document is completed or in
// rework.

#include "db/sql.h"

namespace zldr {

class ExchangeContext;

void SetDocOkStatus(ExchangeContext& ctx);

db::StatementList ConfirmationStatements();

}  // namespace zldr
