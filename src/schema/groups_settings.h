#pragma once
// Schema groups of the settings tables (SETTING, SETTING_BAR).

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> SettingsGroups();

}  // namespace zldr::schema
