#pragma once
// The main schedule: the order of the schema groups, filled from the units' groups.

#include "schema/runner.h"

#include <QStringList>

namespace zldr::schema {

// Each table family declares its groups in a unit of its own (groups_*.cpp).
std::vector<Group> SettingsGroups();          // SETTING, SETTING_BAR
std::vector<Group> GoodsGroups();             // GOODS, BARCODES, GOODS_GROUP, UNITS, BARCODES_UNIT
std::vector<Group> GoodsWarehouseGroups();    // GOODS_WAREHOUSE, GOODS_PRICECHECK, risk and return tables
std::vector<Group> ShelfLifeGroups();         // GOODS_LIFE, GOODS_SHELF_LIFE(_ARCH, _USER), GOODS_CHECK_LIFE
std::vector<Group> DocHeaderGroups();         // DOC_HEADER, DOC_HEADER_PAY
std::vector<Group> PackGroups();              // DOC_PACK, DOC_LINE_PACK, DOC_LINE_SN, SN_STOR
std::vector<Group> PlacesGroups();            // PERSONAL(_WAREHOUSE), WAREHOUSE(_CELLS), ENT, DEV
std::vector<Group> DocLineGroups();           // DOC_LINE, DOC_DSCRN

// All groups of all units.
std::vector<Group> AllGroups();

// One entry of the order: a group id, or a bundle of ids guarded by another group.
struct OrderEntry {
    QString id;
    QStringList bundle;   // not empty: the entry is a bundle of these ids
    QString unlessDone;   // the bundle is entered only while this group is not done
};
const std::vector<OrderEntry>& ScheduleOrder();

// Builds a schedule in the given order from groups; ids without a group are left out.
Schedule BuildSchedule(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);
// The schedule the worker runs.
Schedule MainSchedule();

// Ids of the order that no group declares, and groups whose id the order does not hold.
QStringList MissingGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);
QStringList UnscheduledGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups);

}  // namespace zldr::schema
