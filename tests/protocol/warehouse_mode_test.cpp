/*
 * Checks how ResolveWarehouseMode derives the warehouse mode and the terminal's warehouse from the
 * SETTING row and the terminal's row in DEV. The fixture makes both tables in a temporary SQLite
 * database, and each case then sets the SETTING value and resolves one device in a fresh exchange
 * context. The last test removes DEV to see that the database error gets out and that the context
 * still holds the statement.
 */
#include "protocol/warehouse_mode.h"

#include "db/database.h"
#include "host/connection_params.h"
#include "host/paths.h"
#include "protocol/exchange_context.h"
#include "support/scripted_terminal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <optional>

using namespace zldr;

namespace {

// The resolution never talks to the terminal.
using NoTerminal = zldr::test::ScriptedTerminal;

class WarehouseModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        InitPaths(home_.path(), "zldrserver");
        // Must follow InitPaths and come before CurrentConnection, whose result is dereferenced in
        // the next line without a check.
        SetConnectionParameters({"", "", "WAREHOUSE_MODE", ""});
        connection_ = std::make_unique<db::Connection>(*CurrentConnection());
        connection_->open();
        run("create table SETTING(IDN integer primary key, wardef int)");
        run("create table DEV(IDN varchar(128) primary key, WARDEF int, IDN_WAREHOUSE varchar(36))");
        // One row for each WARDEF state: set, zero and null. The device NONE used below has no row
        // at all.
        run("insert into DEV values ('T1', 1, 'W1'), ('T0', 0, 'W0'), ('TN', null, 'WN')");
    }

    void run(const QString& sql) {
        db::Statement q(*connection_);
        q.setText(sql);
        q.execute();
    }

    void setSetting(const char* wardef) {
        run("delete from SETTING");
        // The value is pasted in as SQL text, so "null" stores a real NULL. A null pointer leaves
        // the table empty, which is a different case.
        if (wardef) run(QString("insert into SETTING values (1, %1)").arg(wardef));
    }

    // The context is new on every call, so no mode or warehouse is carried over from the case
    // before.
    std::pair<QString, QString> resolve(const QString& device) {
        NoTerminal terminal;
        ExchangeContext ctx(terminal);
        ctx.deviceId = device;
        ctx.openDatabase();
        ResolveWarehouseMode(ctx);
        return {ctx.warehouseMode, ctx.deviceWarehouse};
    }

    QTemporaryDir home_;
    std::unique_ptr<db::Connection> connection_;
};

// With setting 2 the terminal's own WARDEF decides: T1 has 1 and falls back to mode 0 with no
// warehouse, T0 has 0 and keeps mode 2 with W0. Setting 5 is passed on, but W0 is not read into
// the result. Pasted into the SQL, the last id would match rows of DEV and bring back a warehouse;
// the empty one shows that it matched none.
TEST_F(WarehouseModeTest, FromSettingAndTerminalRow) {
    struct Case {
        const char* setting;  // null: no settings row
        const char* device;
        const char* mode;
        const char* warehouse;
    } cases[] = {
        {nullptr, "T1", "0", ""},
        {"null", "T1", "0", ""},
        {"0", "T1", "0", ""},
        {"1", "T0", "1", "W0"},
        {"1", "NONE", "1", ""},
        {"2", "T1", "0", ""},   // the terminal opts out
        {"2", "T0", "2", "W0"},
        {"2", "TN", "2", "WN"}, // a missing value counts as 0
        {"2", "NONE", "2", ""},
        {"5", "T0", "5", ""},   // other values are taken unchanged
        {"1", "T0' or '1'='1", "1", ""},  // the id is a bound value, not SQL
    };
    for (const Case& c : cases) {
        setSetting(c.setting);
        const auto [mode, warehouse] = resolve(QString::fromUtf8(c.device));
        EXPECT_EQ(mode, c.mode) << (c.setting ? c.setting : "no row") << " " << c.device;
        EXPECT_EQ(warehouse, c.warehouse) << (c.setting ? c.setting : "no row") << " " << c.device;
    }
}

TEST_F(WarehouseModeTest, MissingTableFailsWithItsStatement) {
    run("drop table DEV");
    // Setting 2 makes the result depend on DEV, so the dropped table has to be noticed.
    setSetting("2");
    NoTerminal terminal;
    // The context is built here and not through resolve(), because its sqlText is read after the
    // exception.
    ExchangeContext ctx(terminal);
    ctx.deviceId = "T1";
    ctx.openDatabase();
    EXPECT_THROW(ResolveWarehouseMode(ctx), db::DbError);
    EXPECT_TRUE(ctx.sqlText.contains("DEV")) << ctx.sqlText.toStdString();
}

}  // namespace
