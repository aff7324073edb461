#pragma once
// Indexes that keep what a terminal waits for independent of how much history a shop has
// stored. Unlike the indexes the table groups make with their tables, each of these is a
// group of its own that asks the catalog whether its index is there, so a database made
// before the index existed gets it too; a create that fails is logged and tried again in
// the next cycle.
//
// The name index of the embedded database: the goods names, upper-cased the way the server
// upper-cases them, in an FTS5 trigram table that finds the goods holding a text. Other
// programs write GOODS too, and SQLite's own upper() maps only ASCII letters, so nothing
// the other programs run computes an entry: triggers on GOODS (which use no function at
// all) only record the goods whose name or key changed, and the schema worker, which has
// the server's upper(), renews their entries in short transactions. A search takes those
// recorded goods as candidates as well, so it never misses one whose entry is not renewed
// yet.

#include "db/name_index.h"
#include "schema/group.h"

#include <vector>

namespace zldr::schema {

// In schedule order: the plain indexes, then the name index and its renewal.
std::vector<Group> IndexGroups();

// Group ids, as the schedule names them.
QStringList IndexGroupIds();

// Objects of the name index; the name search reads them too.
using db::kNameIndexKeys;
using db::kNameIndexPending;
using db::kNameIndexTable;
using db::kNameIndexTriggers;

// Renewal of the name index: entries per transaction, and the time one cycle spends on it.
inline constexpr int kNameIndexBatch = 2000;
inline constexpr int kNameIndexBudgetMs = 2000;

}  // namespace zldr::schema
