#include "schema/groups_settings.h"

namespace zldr::schema {

std::vector<Group> SettingsGroups() { return {}; }

}  // namespace zldr::schema
