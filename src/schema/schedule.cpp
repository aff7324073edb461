#include "schema/schedule.h"

#include "schema/groups_document_header.h"
#include "schema/groups_document_line.h"
#include "schema/groups_goods_catalogue.h"
#include "schema/groups_goods_warehouse.h"
#include "schema/groups_indexes.h"
#include "schema/groups_packs.h"
#include "schema/groups_settings.h"
#include "schema/groups_shelf_life.h"
#include "schema/groups_staff.h"

#include "host/notices.h"
#include "schema/db_executor.h"

#include <QHash>

namespace zldr::schema {

namespace {

// Returns the first match, as a pointer into the given vector; it is valid only while that vector
// stays unchanged.
const Group* findGroup(const std::vector<Group>& groups, const QString& id) {
    for (const Group& g : groups)
        if (g.id == id) return &g;
    return nullptr;
}

OrderEntry one(const char* id) { return {QString::fromLatin1(id), {}, {}}; }

}  // namespace

std::vector<Group> AllGroups() {
    std::vector<Group> all;
    for (auto unit : {SettingsGroups, GoodsCatalogueGroups, GoodsWarehouseGroups, ShelfLifeGroups,
                      DocumentHeaderGroups, PackGroups, StaffGroups, DocumentLineGroups, IndexGroups}) {
        for (Group& g : unit()) all.push_back(std::move(g));
    }
    return all;
}

const std::vector<OrderEntry>& ScheduleOrder() {
    static const std::vector<OrderEntry> order = [] {
        std::vector<OrderEntry> o;
        // SQL Server sites already have these; the embedded database gets them first.
        for (const char* id : {"acc_GOODS", "acc_BARCODES", "acc_DOC_HEADER", "acc_DOC_LINE", "acc_PERSONAL", "acc_MERCHA"})
            o.push_back(one(id));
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
            // The staff log-in reads WAREHOUSE.CODE_ACSYS, which nothing else creates.
            if (n == 20) o.push_back(one("20a"));
        }
        // Indexes that reach databases made before them, after everything they index.
        for (const QString& id : IndexGroupIds()) o.push_back({id, {}, {}});
        return o;
    }();
    return order;
}

QStringList ScheduleIds(const std::vector<OrderEntry>& order) {
    QStringList ids;
    for (const OrderEntry& e : order) {
        // The id of a bundle entry itself is left out, so "11" is not reported as missing although
        // no group needs to carry it.
        if (e.bundle.isEmpty())
            ids << e.id;
        else
            ids << e.bundle;
    }
    return ids;
}

// Groups are copied, so the schedule does not depend on the vector passed in. MainSchedule() needs
// this, as its own vector is gone when it returns.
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
        // A bundle whose members were all unknown would have nothing to run, so it is dropped.
        if (!b.groups.empty()) s.emplace_back(std::move(b));
    }
    return s;
}

Schedule MainSchedule() {
    const std::vector<Group> groups = AllGroups();
    // A group left out would silently never run: say so where someone will see it.
    const QStringList missing = MissingGroupIds(ScheduleOrder(), groups);
    if (!missing.isEmpty())
        LogNotice(QStringLiteral("Расписание схемы без групп: ") + missing.join(QStringLiteral(", ")));
    return BuildSchedule(ScheduleOrder(), groups);
}

db::StatementList SchemaStatements() {
    db::StatementList all;
    const QString family = QStringLiteral("schema");
    for (const Group& g : AllGroups()) {
        // A step may hold several statements, and a few step names occur twice: from the
        // second statement of a name on, "#2", "#3", ... tell them apart.
        QHash<QString, int> seen;
        // Walks a unit and names both the main and the conditional statement of an action. The
        // counter is new for each group, and units with equal step names share it: three
        // statements under step s of group 7 become "7 s", "7 s #2" and "7 s #3".
        auto add = [&](const QString& step, const Unit& unit) {
            for (const Action& a : unit) {
                for (const Sql* sql : {&a.sql, &a.then}) {
                    // Skipped only when there is text for neither engine; a statement for SQLite
                    // alone is still listed.
                    if (sql->mssql.isEmpty() && !sql->sqlite) continue;
                    QString name = g.id + u' ' + step;
                    if (const int n = ++seen[name]; n > 1) name += QStringLiteral(" #") + QString::number(n);
                    all.push_back({family, name, *sql});
                }
            }
        };
        // Follows the sequence in which the runner's general form uses the units, so the numbering
        // of repeated names does too.
        add(g.gateStep, g.gate);
        add(g.probeStep, g.probe);
        for (const Step& step : g.steps) add(step.name, step.unit);
        add(g.finishStep, g.finish);
    }
    for (db::CatalogueEntry& e : DbStatementExecutor::Statements()) all.push_back(std::move(e));
    return all;
}

// Finds ids that would be left out of the schedule without a sign; MainSchedule() turns the result
// into a notice.
QStringList MissingGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups) {
    QStringList missing;
    for (const QString& id : ScheduleIds(order))
        if (!findGroup(groups, id)) missing << id;
    return missing;
}

// The opposite check: groups that are declared but have no place in the order and would therefore
// not be run. Bundle members count as placed.
QStringList UnscheduledGroupIds(const std::vector<OrderEntry>& order, const std::vector<Group>& groups) {
    const QStringList ids = ScheduleIds(order);
    QStringList extra;
    for (const Group& g : groups)
        if (!ids.contains(g.id)) extra << g.id;
    return extra;
}

}  // namespace zldr::schema
