#pragma once
// The name index of the embedded database: the goods names, upper-cased the way the server
// upper-cases them, in an FTS5 trigram table; the schema worker keeps it (schema/
// groups_indexes.h) and the name search reads it. Here: its objects, and the index query
// that finds the candidates of a LIKE pattern.

#include <QString>

namespace zldr::db {

inline constexpr const char* kNameIndexTable = "GOODS_NAME_FTS";     // FTS5, rowid = GOODS_NAME.ID
inline constexpr const char* kNameIndexKeys = "GOODS_NAME";          // ID, IDN of the goods
inline constexpr const char* kNameIndexPending = "GOODS_NAME_STALE";  // IDN of goods whose entry is not renewed
inline constexpr const char* kNameIndexTriggers[] = {"TR_GOODS_NAME_i", "TR_GOODS_NAME_u", "TR_GOODS_NAME_d"};

// The FTS5 query for a LIKE pattern ("%" + upper-cased name + "%"): its literal runs of
// three or more characters as phrases joined by AND; empty when there is none (a trigram
// index cannot find shorter texts). A run of the pattern is a substring of every name the
// pattern matches, so the goods whose entry holds every run include all of those.
[[nodiscard]] QString NameIndexQuery(const QString& pattern);

}  // namespace zldr::db
