#pragma once
// How many commands of each family the exchanges ran: since start and in the last minute.
// Counted once per dispatched command; cheap enough for every exchange. The counts are the
// process's, whatever table the exchanges run; the families listed are those of the table
// named with CountFamiliesOf (the built-in table names itself when it is built).

#include <QString>

#include <cstdint>
#include <vector>

namespace zldr {

class CommandTable;

struct FamilyCount {
    QString family;  // the command table row's name, e.g. "GETNEWDOC"
    std::int64_t total = 0;
    std::int64_t lastMinute = 0;
};

// The families CommandCounts lists: the rows of this table, in table order.
void CountFamiliesOf(const CommandTable& table);
// Counts one command of the family of that command table row (1 to 24).
void CountCommand(int rowNumber);
// Every family named, in table order, with its counts now.
std::vector<FamilyCount> CommandCounts();

}  // namespace zldr
