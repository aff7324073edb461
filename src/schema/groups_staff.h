#pragma once
// Schema groups of the staff, places, counterparties and terminals (PERSONAL, MERCHA, WAREHOUSE, ENT, DEV, ...).

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> StaffGroups();

}  // namespace zldr::schema
