/*
 * Supplies an empty group list, so nothing is scheduled from here.
 */
#include "schema/schedule.h"

namespace zldr::schema {

std::vector<Group> DocHeaderGroups() { return {}; }

}  // namespace zldr::schema
