#include "schema/groups_packs.h"

namespace zldr::schema {

std::vector<Group> PackGroups() { return {}; }

}  // namespace zldr::schema
