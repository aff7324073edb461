#pragma once
// The catalogue download: every download kind a terminal fills its local store from
// (staff, goods, packs, barcodes, units, warehouses, counterparties, goods groups,
// shelf-life rules, document descriptions, trade points and the prepared documents), each
// streamed in one pass: a count line, then the records, each followed by its blocks.

#include "db/sql.h"
#include "protocol/dispatch.h"

#include <QString>
#include <QStringList>

namespace zldr {

class ExchangeContext;

// The 27 download kinds in their fixed order. The three "GOODS_LOAD_" kinds are served by
// the goods lookup.
const QStringList& DownloadKindList();

// The kind a download command line asks for; the line itself when no rule picks one (it
// may then still name a kind of the list, as "BARCODES" does).
QString DownloadKindOf(const QString& commandLine);

// Row 24 of the command table: every download kind.
std::vector<CommandRow> CatalogueCommands();

// Every statement of the download, for the statement catalogue.
db::StatementList CatalogueStatements();

}  // namespace zldr
