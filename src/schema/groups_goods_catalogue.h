#pragma once
// Schema groups of the goods catalogue (GOODS, BARCODES, GOODS_GROUP, UNITS, BARCODES_UNIT).

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> GoodsCatalogueGroups();

}  // namespace zldr::schema
