#include "schema/schedule.h"

namespace zldr::schema {

namespace {

const Group* findGroup(const std::vector<Group>& groups, const QString& id) {
    for (const Group& g : groups)
        if (g.id == id) return &g;
    return nullptr;
}

QStringList orderIds(const std::vector<OrderEntry>& order) {
    QStringList ids;
    for (const OrderEntry& e : order) {
        if (e.bundle.isEmpty())
            ids << e.id;
        else
            ids << e.bundle;
    }
    return ids;
}

}  // namespace

std::vector<Group> AllGroups() {
    std::vector<Group> all;
    for (auto unit : {SettingsGroups, GoodsGroups, GoodsWarehouseGroups, ShelfLifeGroups, DocHeaderGroups,
                      PackGroups, PlacesGroups, DocLineGroups}) {
        for (Group& g : unit()) all.push_back(std::move(g));
    }
    return all;
}

const std::vector<OrderEntry>& ScheduleOrder() {
    static const std::vector<OrderEntry> order = [] {
        std::vector<OrderEntry> o;
        for (int n = 1; n <= 69; ++n) {
            if (n == 11) {
                // Entered only while the text widening of group 61 is not done, which in
                // practice means the first cycle of a process run.
                o.push_back({QStringLiteral("11"),
                             {QStringLiteral("11a"), QStringLiteral("11b"), QStringLiteral("11c"), QStringLiteral("11d"),
                              QStringLiteral("11e"), QStringLiteral("11f"), QStringLiteral("11g")},
                             QStringLiteral("61")});
                continue;
            }
            o.push_back({QString::number(n), {}, {}});
        }
        return o;
    }();
    return order;
}

Schedule BuildSchedule(const std::vector<OrderEntry>& order, const std::vector<Group>& groups) {
    Schedule s;
    for (const OrderEntry& e : order) {
        if (e.bundle.isEmpty()) {
            if (const Group* g = findGroup(groups, e.id)) s.emplace_back(*g);
            continue;
        }
        Bundle b{e.unlessDone, {}};
        for (const QString& id : e.bundle)
            if (const Group* g = findGroup(groups, id)) b.groups.push_back(*g);
        if (!b.groups.empty()) s.emplace_back(std::move(b));
    }
    return s;
}

Schedule MainSchedule() { return BuildSchedule(ScheduleOrder(), AllGroups()); }

QStringList MissingGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups) {
    QStringList missing;
    for (const QString& id : orderIds(order))
        if (!findGroup(groups, id)) missing << id;
    return missing;
}

QStringList UnscheduledGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups) {
    const QStringList ids = orderIds(order);
    QStringList extra;
    for (const Group& g : groups)
        if (!ids.contains(g.id)) extra << g.id;
    return extra;
}

}  // namespace zldr::schema
