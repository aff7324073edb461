#include "schema/groups_document_header.h"

namespace zldr::schema {

std::vector<Group> DocumentHeaderGroups() { return {}; }

}  // namespace zldr::schema
