#pragma once
// Goods per warehouse: GOODS_WAREHOUSE, GOODS_PRICECHECK and the risk and return tables.

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> GoodsWarehouseGroups();

}  // namespace zldr::schema
