#pragma once
// Shelf life: GOODS_LIFE, GOODS_SHELF_LIFE with its archive and users, GOODS_CHECK_LIFE.

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> ShelfLifeGroups();

}  // namespace zldr::schema
