#include "app/service.h"

namespace zldr {

const QStringList& DownloadKindList() {
    static const QStringList kinds = {
        "PERSONAL", "GOODS", "BARCODES", "NEW_DOC_HEADER_IN", "NEW_DOC_HEADER_OUT",
        "NEW_DOC_HEADER_REVAL", "NEW_DOC_HEADER_INV", "GOODS_LOAD_IDN", "GOODS_LOAD_BARCODES",
        "GOODS_LOAD_ARTICUL", "TRADEPOINT_OUT", "UNITS", "ENT", "WAREHOUSE",
        "NEW_DOC_HEADER_ORDER", "NEW_DOC_HEADER_MOVE", "PACK", "TRADEPOINT_IN", "GOODS_GROUP",
        "DOC_DSCRN", "LIFE_GOODS", "NEW_DOC_HEADER_SPISANIE", "NEW_DOC_HEADER_VOZVRATWAR",
        "NEW_DOC_HEADER_VOZVRATENT", "NEW_DOC_HEADER_PRIYOMWAR", "NEW_DOC_HEADER_PRIYOMENT",
        "NEW_DOC_HEADER_AVLBGOODS"};
    return kinds;
}

TServiceZLDRServer::TServiceZLDRServer() : downloadKinds_(DownloadKindList()) {}

TServiceZLDRServer::~TServiceZLDRServer() = default;

}  // namespace zldr
