/*
 * Joins what the command families offer into one command table and one list of statements. Each
 * family hands over its rows and its statements through separate functions, so a new family has to
 * be entered in both lists here. The two lists differ: some units have statements but no commands
 * of their own, and the connection test has commands but no statements.
 */
#include "handlers/install.h"

#include "handlers/catalogue.h"
#include "handlers/completion_upload.h"
#include "handlers/confirmation.h"
#include "handlers/device_prefix.h"
#include "handlers/document_common.h"
#include "handlers/document_poll.h"
#include "handlers/document_status.h"
#include "handlers/goods_lookup.h"
#include "handlers/goods_record.h"
#include "handlers/interface_variant.h"
#include "handlers/login.h"
#include "handlers/packs.h"
#include "handlers/price_check.h"
#include "handlers/prices.h"
#include "handlers/shelf_life.h"
#include "handlers/stock_queries.h"
#include "handlers/weight_barcode.h"
#include "protocol/command_stats.h"

#include <iterator>

namespace zldr {

std::shared_ptr<const CommandTable> BuiltInCommands() {
    std::vector<CommandRow> rows;
    // Each family is a copy, as elements of a braced list are const and could not be moved from.
    // Rows are appended in the order listed, which becomes the order of the table.
    for (std::vector<CommandRow> family :
         {TestConnectionCommands(), LoginCommands(), PriceCommands(), DocumentStatusCommands(), ShelfLifeCommands(),
          PackCommands(), ConfirmationCommands(), StockCommands(), DocumentPollCommands(), GoodsLookupCommands(),
          PriceCheckCommands(), CatalogueCommands()})
        std::move(family.begin(), family.end(), std::back_inserter(rows));
    auto table = std::make_shared<const CommandTable>(std::move(rows));
    // Runs once the table is complete, so that the counters see every family.
    CountFamiliesOf(*table);
    return table;
}

db::StatementList HandlerStatements() {
    db::StatementList all;
    for (const db::StatementList& family :
         {goods::GoodsRecordStatements(), CatalogueStatements(), GoodsLookupStatements(), DevicePrefixStatements(),
          LoginStatements(), InterfaceVariantStatements(), DocumentCommonStatements(), DocumentPollStatements(),
          DocumentStatusStatements(), CompletionUploadStatements(), ConfirmationStatements(), PackStatements(),
          WeightBarcodeStatements(), PriceStatements(), PriceCheckStatements(), ShelfLifeStatements(),
          StockStatements()})
        all.insert(all.end(), family.begin(), family.end());
    return all;
}

}  // namespace zldr
