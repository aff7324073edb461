/*
 * Declares a function that returns a list of schema groups by value.
 */
#pragma once

#include "schema/group.h"

#include <vector>

namespace zldr::schema {

std::vector<Group> DocumentHeaderGroups();

}  // namespace zldr::schema
