#include "handlers/install.h"

#include "handlers/catalogue.h"
#include "handlers/device_prefix.h"
#include "handlers/goods_lookup.h"
#include "handlers/goods_record.h"
#include "protocol/handlers.h"

namespace zldr {

// One line per built command family, e.g.
//   RegisterHandler(QStringLiteral("GETNEWPACK"), &GetNewPack);
void InstallBuiltInHandlers() {
    RegisterDevicePrefixSource(&GetDevicePrefix);
    RegisterHandler(QStringLiteral("DOWNLOAD"), &CatalogueDownload);
    RegisterReadyCheck(QStringLiteral("GOODS_LOAD"), &GoodsLookupReady);
    RegisterHandler(QStringLiteral("GOODS_LOAD"), &GoodsLookup);
}

db::StatementList HandlerStatements() {
    db::StatementList all;
    // Each family appends its list here, e.g. for (auto& s : PackStatements()) all.push_back(s);
    for (const db::StatementList& family : {goods::GoodsRecordStatements(), CatalogueStatements(), GoodsLookupStatements()})
        all.insert(all.end(), family.begin(), family.end());
    return all;
}

}  // namespace zldr
