/*
 * Supplies an empty list, so it adds no schema groups.
 */
#include "schema/schedule.h"

namespace zldr::schema {

std::vector<Group> GoodsGroups() { return {}; }

}  // namespace zldr::schema
