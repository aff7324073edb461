/*
 * Returns an empty group list, so it contributes no schema steps.
 */
#include "schema/schedule.h"

namespace zldr::schema {

std::vector<Group> PlacesGroups() { return {}; }

}  // namespace zldr::schema
