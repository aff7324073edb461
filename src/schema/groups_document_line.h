#pragma once
// Schema groups of the document lines: the columns of DOC_LINE and the table DOC_DSCRN.

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> DocumentLineGroups();

}  // namespace zldr::schema
