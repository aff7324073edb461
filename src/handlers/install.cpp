/*
 * Ties command names to the functions that answer them and gathers the SQL of the command families
 * into one list. InstallBuiltInHandlers fills the registry, keyed by command name; a name can also
 * carry a ready check or connection options, registered under the same key as its handler.
 * HandlerStatements is independent of that registration and reads nothing from the registry. A new
 * family therefore has to be added in both functions, once for its commands and once for its
 * statements.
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
#include "protocol/handlers.h"

namespace zldr {

// One line per built command family's handler.
void InstallBuiltInHandlers() {
    // The prefix lookup goes in as a source, not under a command name, so no command reaches it
    // through this line.
    RegisterDevicePrefixSource(&GetDevicePrefix);
    RegisterHandler(QStringLiteral("DOWNLOAD"), &CatalogueDownload);
    RegisterReadyCheck(QStringLiteral("GOODS_LOAD"), &GoodsLookupReady);
    RegisterHandler(QStringLiteral("GOODS_LOAD"), &GoodsLookup);
    RegisterHandler(QStringLiteral("LOGIN_PERSONAL"), &LoginPersonal);
    RegisterHandler(QStringLiteral("LOGIN_CORRECT_DT"), &LoginCorrectDt);
    RegisterHandler(QStringLiteral("GETNEWDOC"), &GetNewDoc);
    RegisterHandler(QStringLiteral("SETDOCSTATUS"), &SetDocStatusCommand);
    RegisterHandler(QStringLiteral("ASSEMBL"), &AssemblCommand);
    RegisterHandler(QStringLiteral("SETDOCOKSTATUS"), &SetDocOkStatus);
    RegisterHandler(QStringLiteral("GETNEWPACK"), &GetNewPack);
    RegisterHandler(QStringLiteral("GETNEWPRICEGOODS"), &GetNewPriceGoods);
    RegisterHandler(QStringLiteral("GETNEWPRICEFORDOC"), &GetNewPriceForDoc);
    RegisterHandler(QStringLiteral("GETNEWPRICEFORNEW_DOC"), &GetNewPriceForNewDoc);
    RegisterHandler(QStringLiteral("GETGOODSBYNAME"), &GetGoodsByName);
    RegisterHandler(QStringLiteral("GOODS_PRICECHECK"), &GoodsPriceCheck);
    RegisterHandler(QStringLiteral("SNSTORY"), &SerialNumberStory);
    RegisterHandler(QStringLiteral("SETNEWLIFE"), &SetNewLife);
    RegisterHandler(QStringLiteral("SETPRINTLIFE"), &SetPrintLife);
    RegisterHandler(QStringLiteral("GETGOODS_LIFE"), &GetGoodsLife);
    // This command's connection gets its own command timeout; the other fields of the options keep
    // their defaults. The key must be spelled exactly as in the handler's registration above, or
    // the options would belong to a different name.
    db::ConnectionOptions shelfLife;
    shelfLife.commandTimeout = kShelfLifeCommandTimeout;
    RegisterConnectionOptions(QStringLiteral("GETGOODS_LIFE"), shelfLife);
    RegisterHandler(QStringLiteral("GET_GOODS_INV"), &GetGoodsInv);
    RegisterHandler(QStringLiteral("GET_GOODS_LEFTOVER"), &GetGoodsLeftover);
    RegisterHandler(QStringLiteral("GET_PIN"), &GetPin);
    RegisterHandler(QStringLiteral("GET_CAN_RETURN"), &GetCanReturn);
    RegisterHandler(QStringLiteral("WARDEF"), &Wardef);
}

// Joins the lists in the order written below, each family keeping its own inner order. Some
// families here, such as the interface variant and the weight barcode, have statements but no
// command of their own.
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
