/*
 * Records in DEV when a terminal logs in or out, and answers a terminal's check of its clock,
 * staff member and warehouses. The first command parses its record, sees to the device prefix and
 * runs one update in a transaction, without a reply. The second runs three queries one after
 * another on the same connection, closing each before the next, and collects their results in one
 * reply. Both set the context's device id from the request before they open the database.
 */
#include "handlers/login.h"

#include "handlers/device_prefix.h"
#include "handlers/document_common.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"
#include "protocol/formats.h"
#include "protocol/record.h"

namespace zldr {

namespace {

// The placeholders are filled by position in LoginPersonal(), the device key last. A new log-in
// clears DT_OUT, so a row with DT_IN set and DT_OUT null belongs to a terminal that is logged in.
const db::Sql kLoginIn{
    "update dbo.DEV set MANUFACTURER = ?, SERIALNUM = ?, MODEL = ?, SOFT_VER = ?, PERSONAL_CODE = ?, "
    "PERSONAL_NAME = ?, DT_IN = getdate(), DT_OUT = NULL where IDN = ?",
    "update DEV set MANUFACTURER = ?, SERIALNUM = ?, MODEL = ?, SOFT_VER = ?, PERSONAL_CODE = ?, "
    "PERSONAL_NAME = ?, DT_IN = datetime('now', 'localtime'), DT_OUT = NULL where IDN = ?"};
const db::Sql kLoginOut{
    "update dbo.DEV set DT_OUT = getdate() where IDN = ?",
    "update DEV set DT_OUT = datetime('now', 'localtime') where IDN = ?"};

// The terminal's time as the database converts it (SQL Server); the embedded engine has no
// such conversion, so there the program parses it and binds the date-time.
const db::Sql kClockCheck{
    "select case when getdate() >= ? then 0 else 1 end as OUTER_DT",
    "select case when datetime('now', 'localtime') >= ? then 0 else 1 end as OUTER_DT"};

// Takes the staff code twice, once for PERSONAL and once for MERCHA. Rows from MERCHA have no
// warehouse, and the left join keeps them with a null warehouse name. A code found in both tables
// can give two rows.
const db::Sql kStaff{
    "select t.idn, t.code, t.name, t.idn_warehouse, w.NM as nm_warehouse from ("
    "select p.IDN as idn, p.CODE as code, p.NAME as name, "
    "(select top (1) pw.IDN_WAREHOUSE from dbo.PERSONAL_WAREHOUSE pw where pw.IDN_PERSONAL = p.IDN) as idn_warehouse "
    "from dbo.PERSONAL p where p.CODE = ? "
    "union "
    "select m.IDN, m.CODE, m.NAME, null from dbo.MERCHA m where m.CODE = ?) t "
    "left join dbo.WAREHOUSE w on w.IDN = t.idn_warehouse",
    "select t.idn, t.code, t.name, t.idn_warehouse, w.NM as nm_warehouse from ("
    "select p.IDN as idn, p.CODE as code, p.NAME as name, "
    "(select pw.IDN_WAREHOUSE from PERSONAL_WAREHOUSE pw where pw.IDN_PERSONAL = p.IDN limit 1) as idn_warehouse "
    "from PERSONAL p where p.CODE = ? "
    "union "
    "select m.IDN, m.CODE, m.NAME, null from MERCHA m where m.CODE = ?) t "
    "left join WAREHOUSE w on w.IDN = t.idn_warehouse"};

// The staff member's warehouses and the group's, then their parents level by level. SQL
// Server ends a cycle in the tree at its recursion limit with an error; the embedded engine
// would go on for ever, so there the levels stop at 100.
const db::Sql kWarehouses{
    "with LEVELS (L, IDN, IDN_PARENT, NM, CODE, CODE_ACSYS, TTYPE) as ("
    "select 1, w.IDN, w.IDN_PARENT, w.NM, w.CODE, w.CODE_ACSYS, w.TTYPE from dbo.WAREHOUSE w "
    "where w.IDN in (select pw.IDN_WAREHOUSE from dbo.PERSONAL_WAREHOUSE pw "
    "inner join dbo.PERSONAL p on p.IDN = pw.IDN_PERSONAL where p.CODE = ?) or w.CODE_ACSYS = ? "
    "union all "
    "select LEVELS.L + 1, pa.IDN, pa.IDN_PARENT, pa.NM, pa.CODE, pa.CODE_ACSYS, pa.TTYPE "
    "from dbo.WAREHOUSE pa inner join LEVELS on pa.IDN = LEVELS.IDN_PARENT) "
    "select distinct L, IDN, IDN_PARENT, NM, CODE, CODE_ACSYS, TTYPE from LEVELS order by L, IDN",
    "with recursive LEVELS (L, IDN, IDN_PARENT, NM, CODE, CODE_ACSYS, TTYPE) as ("
    "select 1, w.IDN, w.IDN_PARENT, w.NM, w.CODE, w.CODE_ACSYS, w.TTYPE from WAREHOUSE w "
    "where w.IDN in (select pw.IDN_WAREHOUSE from PERSONAL_WAREHOUSE pw "
    "inner join PERSONAL p on p.IDN = pw.IDN_PERSONAL where p.CODE = ?) or w.CODE_ACSYS = ? "
    "union all "
    "select LEVELS.L + 1, pa.IDN, pa.IDN_PARENT, pa.NM, pa.CODE, pa.CODE_ACSYS, pa.TTYPE "
    "from WAREHOUSE pa inner join LEVELS on pa.IDN = LEVELS.IDN_PARENT where LEVELS.L < 100) "
    "select distinct L, IDN, IDN_PARENT, NM, CODE, CODE_ACSYS, TTYPE from LEVELS order by L, IDN"};

// Stands between records, never after the last one.
const QString kSeparator = QStringLiteral("<GET_LOGIN_CORRECT_DT>");

// The record lines of every row, joined by the separator.
QString joinedRecords(ExchangeContext& ctx, db::Statement& q) {
    // Two rows with the lines "a" and "b" give "a<GET_LOGIN_CORRECT_DT>b", a single row gives its
    // line alone, and no row gives an empty text.
    QStringList lines;
    for (; !q.atEnd(); q.next()) lines << ctx.rowToLine(q);
    return lines.join(kSeparator);
}

void LoginPersonal(ExchangeContext& ctx) {
    static const Tag imemi("IMEMI"), inout("INOUT"), serial("SERIALNUM"), maker("MANUFACTURER"), model("MODEL"),
        soft("SOFT_VER"), code("PERSONAL_CODE"), name("PERSONAL_NAME");
    const QString record = TagValue(ctx.commandLine, QStringLiteral("LOGIN_PERSONAL"));
    ctx.deviceId = imemi.in(record);
    // A terminal without an id is no terminal to register; the prefix is not part of the
    // reply, there being none.
    if (!ctx.deviceId.isEmpty()) static_cast<void>(GetDevicePrefix(ctx, ctx.deviceId));
    ctx.openDatabase();
    db::Connection& c = ctx.database();
    db::Statement q(c);
    // Exactly "1" is a log-in; any other value, and a missing tag too, is taken as a log-out.
    if (inout.in(record) == QLatin1String("1")) {
        q.setText(kLoginIn);
        // The order of these six must follow the set list of kLoginIn. Maker, model and software
        // version are stored in upper case; serial number and name keep their case.
        TextOrNull(maker.in(record).toUpper()).bindTo(q);
        // Cuts a longer serial number to its first 498 characters; a shorter one stays as it is.
        TextOrNull(serial.in(record).left(498)).bindTo(q);
        TextOrNull(model.in(record).toUpper()).bindTo(q);
        TextOrNull(soft.in(record).toUpper()).bindTo(q);
        IntOrNull(code.in(record)).bindTo(q);
        TextOrNull(name.in(record)).bindTo(q);
    } else {
        q.setText(kLoginOut);
    }
    // The key is the last placeholder of kLoginIn and the sole one of kLoginOut, so one line after
    // the branch serves both.
    q.addText(ctx.deviceId);
    c.begin();
    // A key that is not in DEV matches no row, and the update then changes nothing without an
    // error. If it raises, the commit is not reached.
    ctx.execute(q);
    c.commit();
}

void LoginCorrectDt(ExchangeContext& ctx) {
    static const Tag iddev("IDDEV"), outerDt("OUTER_DT"), outerId("OUTER_ID"), outerGroup("OUTER_ID_GROUP");
    const QString request = TagValue(ctx.commandLine, QStringLiteral("LOGIN_CORRECT_DT"));
    ctx.deviceId = iddev.in(request);
    const QString staffCode = outerId.in(request);
    ctx.openDatabase();
    db::Connection& c = ctx.database();

    db::Statement clock(c);
    clock.setText(kClockCheck);
    if (c.engine() == db::Engine::Mssql) clock.addText(outerDt.in(request));
    else clock.addDateTime(ParseTerminalDateTime(outerDt.in(request)));
    // With the database at 12:00, a terminal at 11:55 or 12:00 gets 0 and one at 12:05 gets 1,
    // meaning its clock runs ahead. A comparison with null is not true either and also gives 1.
    ctx.open(clock);
    // Read without testing for a row, since a select without a from clause returns exactly one.
    QString reply = QStringLiteral("<OUTER_DT>") + clock.field(0).asText() + QStringLiteral("</OUTER_DT>");
    clock.close();

    db::Statement staff(c);
    staff.setText(kStaff);
    // Bound twice, for the two halves of the union.
    staff.addText(staffCode);
    staff.addText(staffCode);
    ctx.open(staff);
    // The tags are written even when no staff member has the code, so the terminal gets an empty
    // element.
    reply += QStringLiteral("<PERSONAL>") + joinedRecords(ctx, staff) + QStringLiteral("</PERSONAL>");
    staff.close();

    db::Statement warehouses(c);
    warehouses.setText(kWarehouses);
    // The staff code comes first and the group code second, as in the where clause; a warehouse
    // matching either one starts at level 1. The level is part of the distinct row, so a warehouse
    // that is both assigned and the parent of another assigned one is listed twice, at levels 1
    // and 2.
    warehouses.addText(staffCode);
    warehouses.addText(outerGroup.in(request));
    ctx.open(warehouses);
    reply += QStringLiteral("<WAREHOUSE>") + joinedRecords(ctx, warehouses) + QStringLiteral("</WAREHOUSE>");
    warehouses.close();

    // Written in one piece after the last query, so a failure in any of the three leaves no half
    // reply before the error.
    ctx.write(reply);
}

}  // namespace

db::StatementList LoginStatements() {
    const QString f = QStringLiteral("login");
    return {{f, QStringLiteral("log in"), kLoginIn},
            {f, QStringLiteral("log out"), kLoginOut},
            {f, QStringLiteral("clock check"), kClockCheck},
            {f, QStringLiteral("staff"), kStaff},
            {f, QStringLiteral("warehouses"), kWarehouses}};
}

// The handlers are local to this unit and are reached through these rows. For the second command a
// failed connection and a later failure carry the same error tag.
std::vector<CommandRow> LoginCommands() {
    return {
        // No reply in any case; the log keeps what went wrong.
        {.number = 2, .name = "LOGIN_PERSONAL", .rules = {Prefix("<LOGIN_PERSONAL>")}, .frame = Frame::Alone,
         .handler = &LoginPersonal, .failure = {.reply = false, .taggedLog = false}},
        {.number = 3, .name = "LOGIN_CORRECT_DT", .rules = {Prefix("<LOGIN_CORRECT_DT>")}, .frame = Frame::Alone,
         .handler = &LoginCorrectDt,
         .failure = {.connectTag = "ERROR_LOGIN_CORRECT_DT", .tag = "ERROR_LOGIN_CORRECT_DT", .taggedLog = false}},
    };
}

}  // namespace zldr
