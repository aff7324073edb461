#pragma once
// The main schedule: the order of the schema groups, filled from the units' groups.

#include "schema/runner.h"

#include <QStringList>

namespace zldr::schema {

// All groups of all table families (groups_*.cpp), each family in its own order.
std::vector<Group> AllGroups();

// One entry of the order: a group id, or a bundle of ids guarded by another group.
struct OrderEntry {
    QString id;
    QStringList bundle;   // not empty: the entry is a bundle of these ids
    QString unlessDone;   // the bundle is entered only while this group is not done
};
// The accounting-side tables first (they do anything on SQLite only), then groups 1 to 69
// with the WAREHOUSE.CODE_ACSYS column group right after group 20, then the index groups.
const std::vector<OrderEntry>& ScheduleOrder();
// Every id of the order, bundles flattened, in order.
QStringList ScheduleIds(const std::vector<OrderEntry>& order);

// Builds a schedule in the given order from groups; ids without a group are left out.
Schedule BuildSchedule(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);
// The schedule the worker runs, on either engine.
Schedule MainSchedule();

// Every statement of every group and of the worker's executor, for the statement
// catalogue; named "<group id> <step name>".
db::StatementList SchemaStatements();

// Ids of the order that no group declares, and groups whose id the order does not hold.
QStringList MissingGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);
QStringList UnscheduledGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);

}  // namespace zldr::schema
