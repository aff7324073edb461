#include "schema/groups_goods_warehouse.h"

namespace zldr::schema {

std::vector<Group> GoodsWarehouseGroups() { return {}; }

}  // namespace zldr::schema
