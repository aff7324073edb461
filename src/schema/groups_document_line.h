#pragma once
// Schema groups of the document lines (DOC_LINE and its columns).

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> DocumentLineGroups();

}  // namespace zldr::schema
