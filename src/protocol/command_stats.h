#pragma once
// How many commands of each family the exchanges ran: since start and in the last minute.
// Counted once per dispatched command; cheap enough for every exchange.

#include <QString>

#include <cstdint>
#include <vector>

namespace zldr {

struct FamilyCount {
    QString family;  // the command table's handler key, e.g. "GETNEWDOC"
    std::int64_t total = 0;
    std::int64_t lastMinute = 0;
};

// Counts one command of the family of that command table row (1 to 24).
void CountCommand(int rowNumber);

// Every family of the command table in table order, with its counts now.
std::vector<FamilyCount> CommandCounts();

}  // namespace zldr
