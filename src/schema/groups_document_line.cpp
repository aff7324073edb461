#include "schema/groups_document_line.h"

namespace zldr::schema {

std::vector<Group> DocumentLineGroups() { return {}; }

}  // namespace zldr::schema
