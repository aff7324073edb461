#include "schema/groups_goods_catalogue.h"

namespace zldr::schema {

std::vector<Group> GoodsCatalogueGroups() { return {}; }

}  // namespace zldr::schema
