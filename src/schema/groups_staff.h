#pragma once
// Schema groups of staff, places, counterparties and terminals: PERSONAL, MERCHA,
// PERSONAL_WAREHOUSE, WAREHOUSE, WAREHOUSE_CELLS, ENT and DEV.

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> StaffGroups();

}  // namespace zldr::schema
