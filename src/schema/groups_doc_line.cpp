/*
 * Returns no groups, so this unit adds nothing to the schedule.
 */
#include "schema/schedule.h"

namespace zldr::schema {

std::vector<Group> DocLineGroups() { return {}; }

}  // namespace zldr::schema
