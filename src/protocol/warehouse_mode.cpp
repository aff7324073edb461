/*
 * Works out an exchange's warehouse mode from a global setting row and, when the mode calls for
 * it, the terminal's own row. Both results are reset first, so a missing or blank setting leaves
 * "0" with no warehouse. The terminal's row is read through a lambda that the two later steps
 * share.
 */
#include "protocol/warehouse_mode.h"

#include "protocol/exchange_context.h"

namespace zldr {

namespace {

const db::Sql kSettingWardef{"select wardef from dbo.SETTING where IDN = ?",
                             "select wardef from SETTING where IDN = ?"};

const db::Sql kDeviceWardef{"select WARDEF, IDN_WAREHOUSE from dbo.DEV where IDN = ?",
                            "select WARDEF, IDN_WAREHOUSE from DEV where IDN = ?"};

}  // namespace

db::StatementList WarehouseModeStatements() {
    return {{QStringLiteral("protocol"), QStringLiteral("setting wardef"), kSettingWardef},
            {QStringLiteral("protocol"), QStringLiteral("device wardef"), kDeviceWardef}};
}

void ResolveWarehouseMode(ExchangeContext& ctx) {
    ctx.warehouseMode = QStringLiteral("0");
    ctx.deviceWarehouse.clear();
    db::Connection& connection = ctx.database();

    db::Statement setting(connection);
    setting.setText(kSettingWardef);
    setting.addInt(1);
    ctx.open(setting);
    QString mode;
    if (!setting.atEnd()) mode = setting.field(0).asText().trimmed();
    setting.close();
    if (mode.isEmpty()) return;

    bool deviceRead = false;
    QString deviceWardef, deviceWarehouse;
    auto readDevice = [&] {
        if (deviceRead) return;
        // Set before the query, so a terminal without a row is not looked up twice.
        deviceRead = true;
        db::Statement dev(connection);
        dev.setText(kDeviceWardef);
        dev.addText(ctx.deviceId);
        ctx.open(dev);
        if (!dev.atEnd()) {
            deviceWardef = dev.field(0).asText().trimmed();
            deviceWarehouse = dev.field(1).asText();
        }
        dev.close();
    };

    if (mode == QLatin1String("2")) {
        // Only "1" in the terminal's row changes the outcome; a blank value or a missing row keeps
        // "2".
        readDevice();
        // A terminal of its own set to 1 opts out of the warehouse default.
        mode = deviceWardef == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("2");
    }
    ctx.warehouseMode = mode;
    if (mode == QLatin1String("1") || mode == QLatin1String("2")) {
        // Queries only for mode "1"; for "2" the row is already loaded.
        readDevice();
        ctx.deviceWarehouse = deviceWarehouse;
    }
}

}  // namespace zldr
