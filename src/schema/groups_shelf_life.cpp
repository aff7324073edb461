#include "schema/groups_shelf_life.h"

namespace zldr::schema {

std::vector<Group> ShelfLifeGroups() { return {}; }

}  // namespace zldr::schema
