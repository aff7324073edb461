#include "schema/groups_staff.h"

namespace zldr::schema {

std::vector<Group> StaffGroups() { return {}; }

}  // namespace zldr::schema
