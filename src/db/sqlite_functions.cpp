#include "db/sqlite_functions.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace zldr::db::sqlite {

namespace {

// A function answered by a SELECT on the calling connection. The arguments are bound
// to ?1..?n in their order; an argument the caller leaves out is NULL. A table-valued
// function serves the SELECT's rows under the given column names, a scalar function
// the first column of the first row (NULL when there is none).
struct SelectFunction {
    const char* name;
    std::vector<std::string> columns;  // table-valued only
    std::vector<std::string> arguments;
    std::string select;
};

// --- The accounting functions ----------------------------------------------------------
//
// The SQL Server twins are in tools/mssql/accounting_setup.sql; keep the two in step.

// Goods for a stock count (GET_GOODS_INV) and goods left over (GET_GOODS_LEFTOVER):
// one row per goods item and barcode (goods without a barcode give one row), ordered
// by goods key and barcode; linenum counts the rows, p is 1 on a goods item's first
// row and 0 on its further barcodes. With a warehouse only goods that have a
// GOODS_WAREHOUSE row there are listed, with that row's price, stock and promotion;
// without one every goods item is listed with its own price and stock.
const char* const kGoodsListSelect = R"(select
    row_number() over (order by g.IDN, b.BARCODE) as linenum,
    case when row_number() over (partition by g.IDN order by b.BARCODE) = 1 then 1 else 0 end as p,
    g.IDN as idn, g.NAME as name, g.IDN_USER as idn_user, g.LAST_DATE as last_date, g.DT as dt,
    case when ?1 is null then coalesce(g.PRICE, 0) else coalesce(w.PRICE, 0) end as price,
    g.PROJECT as project, g.ARTICUL as articul, g.IDN_GOODS_GROUP as idn_goods_group,
    g.marga as marga, g.TNDS as tnds, g.VNDS as vnds, coalesce(g.TTYPE, 0) as ttype,
    g.SN as sn, g.SNAME as sname, coalesce(g.TNGWGHT, 2) as tngwght, coalesce(g.PRODUCT, 0) as product,
    gg.NAME as name_goods_group, gg.ARTICUL as articul_goods_group, gg.IDN_PARENT as parent_goods_group,
    coalesce(g.RISK, 0) as risk, w.IDN_WAREHOUSE as idn_warehouse,
    case when ?1 is null then coalesce(g.BALANCE, 0) else coalesce(w.BALANCE, 0) end as balance,
    coalesce(w.LBLKIND, 0) as lblkind, w.DISCNT_NM as discnt_nm, w.DISCNT_PRCNT as discnt_prcnt,
    w.DISCNT_PRICE as discnt_price, w.DISCNT_DATE_B as discnt_date_b, w.DISCNT_DATE_E as discnt_date_e,
    w.OPT_PRICE as opt_price, w.OPT_COUNT as opt_count, w.NUM_BTN as num_btn,
    w.last_idn_ent as last_idn_ent, w.last_doc_num as last_doc_num, w.last_dt as last_dt,
    w.last_count as last_count, w.inway_count_1 as inway_count_1, w.inway_count_2 as inway_count_2,
    g.COUNTRY as country, b.BARCODE as barcode, b.UNIT as unit, b.RATE as rate, b.OPT_UNIT as opt_unit
from GOODS g
left join GOODS_WAREHOUSE w on w.IDN_WAREHOUSE = ?1 and w.IDN_GOODS = g.IDN
left join GOODS_GROUP gg on gg.IDN = g.IDN_GOODS_GROUP
left join BARCODES b on b.IDN = g.IDN
where (?1 is null or w.IDN is not null)
  and (?2 is null or g.IDN_GOODS_GROUP = ?2)
)";

const char* const kGoodsListOrder = "order by g.IDN, b.BARCODE";

// Left over: goods in stock (above 0) in the warehouse, or over all warehouses without
// one; with a counterparty only goods whose last delivery (in that warehouse, or in any)
// came from it.
const char* const kLeftoverCondition = R"(  and (case when ?1 is null then g.BALANCE else w.BALANCE end) > 0
  and (?3 is null or exists (select 1 from GOODS_WAREHOUSE d
                             where d.IDN_GOODS = g.IDN and (?1 is null or d.IDN_WAREHOUSE = ?1)
                               and d.last_idn_ent = ?3))
)";

const std::vector<std::string> kGoodsListColumns = {
    "linenum", "p", "idn", "name", "idn_user", "last_date", "dt", "price", "project", "articul",
    "idn_goods_group", "marga", "tnds", "vnds", "ttype", "sn", "sname", "tngwght", "product",
    "name_goods_group", "articul_goods_group", "parent_goods_group", "risk", "idn_warehouse",
    "balance", "lblkind", "discnt_nm", "discnt_prcnt", "discnt_price", "discnt_date_b",
    "discnt_date_e", "opt_price", "opt_count", "num_btn", "last_idn_ent", "last_doc_num", "last_dt",
    "last_count", "inway_count_1", "inway_count_2", "country", "barcode", "unit", "rate", "opt_unit"};

// Shelf-life list of one warehouse: the goods whose GOODS_SHELF_LIFE last date falls
// between today and today + days (list kind other than 2; no days: today only), or has
// already passed (list kind 2). With the fifth argument 1 a count row comes first
// (p = 1, row# = number of goods). Then one row per goods item and barcode, ordered by
// goods key and barcode, p = 0 and row# the goods item's number in the list. Markdown
// stage 1 is the goods' GOODS_LIFE rule with the most days (its own rules, else those
// of its goods group), stage 2 the next one; each stage runs from last date - CNT_DD
// days up to the next stage, or up to the last date. prz: 3 expired, 2 or 1 the stage
// running today, 0 none yet. The dates come as date-times and, in the columns ending
// in "_", as dd.mm.yyyy text.
//
// The rows of the list are found as kShelfLifeOtherDate (sqlite_functions.h) says: span
// holds the text range of the conventional dates that may be listed (kind 2: everything
// before tomorrow), stored those dates and, apart, every value of another form; the
// filter on date(LAST_DATE) is the same for both. A range bound the day arithmetic cannot
// give (absurd day counts) reads every text.
const std::string kGoodsLifeSelect = std::string(R"(with
today(d) as (select date('now', 'localtime')),
span(lo, hi) as (
    select case when cast(?3 as text) = '2' then '' else date(d, '-4 days') end,
           case when cast(?3 as text) = '2' then date(d, '+1 day')
                else coalesce(date(d, '+' || (coalesce(cast(?4 as integer), 0) + 2) || ' days'), x'') end
    from today
),
stored(idn_goods, last_date) as (
    select s.IDN_GOODS, s.LAST_DATE
    from span r cross join GOODS_SHELF_LIFE s
    where s.IDN_WAREHOUSE = ?1 and s.LAST_DATE >= r.lo and s.LAST_DATE < r.hi
      and typeof(s.LAST_DATE) = 'text' and s.LAST_DATE glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
    union all
    select IDN_GOODS, LAST_DATE from GOODS_SHELF_LIFE
    where IDN_WAREHOUSE = ?1 and ()") + kShelfLifeOtherDate + R"()
),
life(idn_goods, last_date) as (
    select x.idn_goods, date(x.last_date)
    from stored x
    join GOODS g on g.IDN = x.idn_goods
    cross join today t
    where (?2 is null or g.IDN_GOODS_GROUP = ?2)
      and x.last_date is not null
      and case when cast(?3 as text) = '2' then date(x.last_date) < t.d
               else date(x.last_date) >= t.d
                    and date(x.last_date) <= date(t.d, '+' || coalesce(cast(?4 as integer), 0) || ' days')
          end
),
rules(idn_goods, cnt_dd, discnt_prcnt, n) as (
    select l.idn_goods, r.CNT_DD, r.DISCNT_PRCNT,
           row_number() over (partition by l.idn_goods order by r.CNT_DD desc, r.DISCNT_PRCNT)
    from life l
    join GOODS g on g.IDN = l.idn_goods
    join GOODS_LIFE r on r.IDN_GOODS = l.idn_goods
        or (r.IDN_GOODS is null and r.IDN_GOODS_GROUP = g.IDN_GOODS_GROUP
            and not exists (select 1 from GOODS_LIFE o where o.IDN_GOODS = l.idn_goods))
),
items as (
    select l.idn_goods, l.last_date,
           r1.cnt_dd as cnt_dd1, r1.discnt_prcnt as discnt_prcnt1,
           date(l.last_date, '-' || r1.cnt_dd || ' days') as b_date1,
           case when r1.cnt_dd is null then null
                when r2.cnt_dd is null then l.last_date
                else date(l.last_date, '-' || (r2.cnt_dd + 1) || ' days') end as e_date1,
           r2.cnt_dd as cnt_dd2, r2.discnt_prcnt as discnt_prcnt2,
           date(l.last_date, '-' || r2.cnt_dd || ' days') as b_date2,
           case when r2.cnt_dd is not null then l.last_date end as e_date2
    from life l
    left join rules r1 on r1.idn_goods = l.idn_goods and r1.n = 1
    left join rules r2 on r2.idn_goods = l.idn_goods and r2.n = 2
)
select p, "row#", prz, ttype, barcode, period, idn_goods, cnt_dd1, discnt_prcnt1, b_date1, e_date1,
       cnt_dd2, discnt_prcnt2, b_date2, e_date2, last_date, name_goods, articul_goods, tngwght_goods,
       idn_goods_group, name_group, articul_group, name_goodsu, b_date1_, e_date1_, b_date2_, e_date2_,
       last_date_
from (
    select 0 as k, 1 as p, (select count(*) from life) as "row#", null as prz, null as ttype,
           null as barcode, null as period, null as idn_goods, null as cnt_dd1, null as discnt_prcnt1,
           null as b_date1, null as e_date1, null as cnt_dd2, null as discnt_prcnt2, null as b_date2,
           null as e_date2, null as last_date, null as name_goods, null as articul_goods,
           null as tngwght_goods, null as idn_goods_group, null as name_group, null as articul_group,
           null as name_goodsu, null as b_date1_, null as e_date1_, null as b_date2_, null as e_date2_,
           null as last_date_
    where coalesce(cast(?5 as integer), 0) = 1
    union all
    select 1, 0, dense_rank() over (order by i.idn_goods),
           case when i.last_date < t.d then 3
                when i.b_date2 is not null and t.d >= i.b_date2 then 2
                when i.b_date1 is not null and t.d >= i.b_date1 then 1
                else 0 end,
           cast(?3 as integer), b.BARCODE,
           cast(julianday(i.last_date) - julianday(t.d) as integer), i.idn_goods,
           i.cnt_dd1, i.discnt_prcnt1, datetime(i.b_date1), datetime(i.e_date1),
           i.cnt_dd2, i.discnt_prcnt2, datetime(i.b_date2), datetime(i.e_date2), datetime(i.last_date),
           g.NAME, g.ARTICUL, coalesce(g.TNGWGHT, 2), g.IDN_GOODS_GROUP, gg.NAME, gg.ARTICUL, b.UNIT,
           strftime('%d.%m.%Y', i.b_date1), strftime('%d.%m.%Y', i.e_date1),
           strftime('%d.%m.%Y', i.b_date2), strftime('%d.%m.%Y', i.e_date2),
           strftime('%d.%m.%Y', i.last_date)
    from items i
    cross join today t
    join GOODS g on g.IDN = i.idn_goods
    left join GOODS_GROUP gg on gg.IDN = g.IDN_GOODS_GROUP
    left join BARCODES b on b.IDN = i.idn_goods
)
order by k, idn_goods, barcode)";

const std::vector<SelectFunction>& tableFunctions() {
    static const std::vector<SelectFunction> functions = {
        {"get_goods_life",
         {"p", "row#", "prz", "ttype", "barcode", "period", "idn_goods", "cnt_dd1", "discnt_prcnt1",
          "b_date1", "e_date1", "cnt_dd2", "discnt_prcnt2", "b_date2", "e_date2", "last_date",
          "name_goods", "articul_goods", "tngwght_goods", "idn_goods_group", "name_group",
          "articul_group", "name_goodsu", "b_date1_", "e_date1_", "b_date2_", "e_date2_", "last_date_"},
         {"warehouse", "goods_group", "list_kind", "days", "with_count"},
         kGoodsLifeSelect},
        {"GET_GOODS_INV",
         kGoodsListColumns,
         {"warehouse", "goods_group"},
         std::string(kGoodsListSelect) + kGoodsListOrder},
        {"GET_GOODS_LEFTOVER",
         kGoodsListColumns,
         {"warehouse", "goods_group", "counterparty"},
         std::string(kGoodsListSelect) + kLeftoverCondition + kGoodsListOrder},
    };
    return functions;
}

const std::vector<SelectFunction>& scalarFunctions() {
    static const std::vector<SelectFunction> functions = {
        // 1 when the goods may go back to a supplier from the warehouse: the goods are
        // listed for it in GOODS_ENT_RETURN, or some supplier takes everything back
        // from it (ENT_WAREHOUSE_RETURN); else 0; NULL without goods or warehouse.
        {"get_can_return",
         {},
         {"goods", "warehouse"},
         R"(select case when ?1 is null or ?2 is null then null
            when exists (select 1 from GOODS_ENT_RETURN where IDN_GOODS = ?1 and IDN_WAREHOUSE = ?2)
              or exists (select 1 from ENT_WAREHOUSE_RETURN where IDN_WAREHOUSE = ?2) then 1
            else 0 end)"},
        // The price caption: "Цена", followed by the warehouse name in brackets when
        // the warehouse is known.
        {"get_caption_price_for_warehouse",
         {},
         {"warehouse"},
         R"(select 'Цена' || coalesce(' (' || (select NM from WAREHOUSE where IDN = ?1) || ')', ''))"},
    };
    return functions;
}

// --- Running the SELECT ----------------------------------------------------------------

std::string failure(const SelectFunction& f, sqlite3* db) {
    return std::string(f.name) + ": " + sqlite3_errmsg(db);
}

// Prepares the function's SELECT and binds the arguments (nullptr = NULL).
// Empty on success, else the message.
std::string prepare(const SelectFunction& f, sqlite3* db, sqlite3_value* const* args, int count,
                    sqlite3_stmt** stmt) {
    *stmt = nullptr;
    if (sqlite3_prepare_v2(db, f.select.c_str(), -1, stmt, nullptr) != SQLITE_OK) {
        std::string message = failure(f, db);
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        return message;
    }
    const int wanted = sqlite3_bind_parameter_count(*stmt);
    for (int i = 0; i < wanted; ++i) {
        const int rc = i < count && args[i] ? sqlite3_bind_value(*stmt, i + 1, args[i])
                                            : sqlite3_bind_null(*stmt, i + 1);
        if (rc != SQLITE_OK) {
            std::string message = failure(f, db);
            sqlite3_finalize(*stmt);
            *stmt = nullptr;
            return message;
        }
    }
    return {};
}

void scalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const auto& f = *static_cast<const SelectFunction*>(sqlite3_user_data(ctx));
    sqlite3* db = sqlite3_context_db_handle(ctx);
    std::vector<sqlite3_value*> args(argv, argv + argc);
    for (auto& a : args)
        if (sqlite3_value_type(a) == SQLITE_NULL) a = nullptr;
    sqlite3_stmt* stmt = nullptr;
    const std::string problem = prepare(f, db, args.data(), int(args.size()), &stmt);
    if (!problem.empty()) {
        sqlite3_result_error(ctx, problem.c_str(), -1);
        return;
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
    else if (rc == SQLITE_DONE)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_error(ctx, failure(f, db).c_str(), -1);
    sqlite3_finalize(stmt);
}

// --- The table-valued module -----------------------------------------------------------
//
// An eponymous virtual table: the result columns, then one HIDDEN column per argument,
// so that "f(a, b)" becomes the constraints "arg1 = a and arg2 = b".

struct Table {
    sqlite3_vtab base;  // first, SQLite sees only this
    const SelectFunction* function;
    sqlite3* db;
};

constexpr int kMaxArguments = 8;

struct Cursor {
    sqlite3_vtab_cursor base;  // first
    sqlite3_stmt* stmt;
    sqlite3_value* args[kMaxArguments];  // copies of the call's arguments, nullptr = NULL
    sqlite3_int64 rowid;
    bool eof;
};

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void setError(sqlite3_vtab* vtab, const std::string& message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

int xConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** err) {
    const auto* f = static_cast<const SelectFunction*>(aux);
    if (f->arguments.size() > size_t(kMaxArguments)) {
        *err = sqlite3_mprintf("%s: too many arguments", f->name);
        return SQLITE_ERROR;
    }
    std::string schema = "CREATE TABLE x(";
    bool first = true;
    for (const auto& c : f->columns) {
        schema += (first ? "" : ", ") + quoted(c);
        first = false;
    }
    for (const auto& a : f->arguments) schema += ", " + quoted(a) + " HIDDEN";
    schema += ")";
    if (sqlite3_declare_vtab(db, schema.c_str()) != SQLITE_OK) {
        *err = sqlite3_mprintf("%s: %s", f->name, sqlite3_errmsg(db));
        return SQLITE_ERROR;
    }
    auto* table = new Table{};
    table->function = f;
    table->db = db;
    *out = &table->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
    sqlite3_free(vtab->zErrMsg);
    delete reinterpret_cast<Table*>(vtab);
    return SQLITE_OK;
}

// idxNum carries which arguments have a value, one bit per argument; those come to
// xFilter in argument order. An argument whose value depends on a table the planner has
// not placed yet makes this plan unusable, so the planner orders that table first.
int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const auto& f = *reinterpret_cast<Table*>(vtab)->function;
    const int columns = int(f.columns.size());
    const int arguments = int(f.arguments.size());
    std::vector<int> constraint(arguments, -1);
    std::vector<bool> blocked(arguments, false);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        const int arg = c.iColumn - columns;
        if (arg < 0 || arg >= arguments || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (c.usable)
            constraint[arg] = i;
        else
            blocked[arg] = true;
    }
    int mask = 0;
    int next = 1;
    for (int arg = 0; arg < arguments; ++arg) {
        if (constraint[arg] >= 0) {
            info->aConstraintUsage[constraint[arg]].argvIndex = next++;
            info->aConstraintUsage[constraint[arg]].omit = 1;
            mask |= 1 << arg;
        } else if (blocked[arg]) {
            return SQLITE_CONSTRAINT;
        }
    }
    info->idxNum = mask;
    info->estimatedCost = 1000.0 * (1 + arguments - (next - 1));
    info->estimatedRows = 1000;
    return SQLITE_OK;
}

void resetCursor(Cursor& cursor) {
    sqlite3_finalize(cursor.stmt);
    cursor.stmt = nullptr;
    for (auto*& v : cursor.args) {
        sqlite3_value_free(v);
        v = nullptr;
    }
    cursor.eof = true;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new Cursor{};
    cursor->eof = true;
    *out = &cursor->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* base) {
    auto* cursor = reinterpret_cast<Cursor*>(base);
    resetCursor(*cursor);
    delete cursor;
    return SQLITE_OK;
}

int step(Cursor& cursor) {
    auto* table = reinterpret_cast<Table*>(cursor.base.pVtab);
    const int rc = sqlite3_step(cursor.stmt);
    if (rc == SQLITE_ROW) {
        cursor.eof = false;
        ++cursor.rowid;
        return SQLITE_OK;
    }
    cursor.eof = true;
    if (rc == SQLITE_DONE) return SQLITE_OK;
    setError(&table->base, failure(*table->function, table->db));
    return SQLITE_ERROR;
}

int xFilter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = reinterpret_cast<Cursor*>(base);
    auto* table = reinterpret_cast<Table*>(base->pVtab);
    const SelectFunction& f = *table->function;
    resetCursor(*cursor);
    cursor->rowid = 0;
    int given = 0;
    for (int arg = 0; arg < int(f.arguments.size()); ++arg) {
        if (!(idxNum & (1 << arg)) || given >= argc) continue;
        sqlite3_value* v = argv[given++];
        if (sqlite3_value_type(v) == SQLITE_NULL) continue;
        cursor->args[arg] = sqlite3_value_dup(v);
        if (!cursor->args[arg]) return SQLITE_NOMEM;
    }
    const std::string problem =
        prepare(f, table->db, cursor->args, int(f.arguments.size()), &cursor->stmt);
    if (!problem.empty()) {
        setError(&table->base, problem);
        return SQLITE_ERROR;
    }
    if (sqlite3_column_count(cursor->stmt) != int(f.columns.size())) {
        setError(&table->base, std::string(f.name) + ": the query yields " +
                                   std::to_string(sqlite3_column_count(cursor->stmt)) + " columns, " +
                                   std::to_string(f.columns.size()) + " expected");
        resetCursor(*cursor);
        return SQLITE_ERROR;
    }
    return step(*cursor);
}

int xNext(sqlite3_vtab_cursor* base) { return step(*reinterpret_cast<Cursor*>(base)); }

int xEof(sqlite3_vtab_cursor* base) { return reinterpret_cast<Cursor*>(base)->eof ? 1 : 0; }

int xColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
    auto* cursor = reinterpret_cast<Cursor*>(base);
    const auto& f = *reinterpret_cast<Table*>(base->pVtab)->function;
    const int columns = int(f.columns.size());
    if (column < columns) {
        sqlite3_result_value(ctx, sqlite3_column_value(cursor->stmt, column));
    } else {
        // A hidden argument column reads back the value it was called with.
        const int arg = column - columns;
        if (arg < int(f.arguments.size()) && cursor->args[arg])
            sqlite3_result_value(ctx, cursor->args[arg]);
        else
            sqlite3_result_null(ctx);
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<Cursor*>(base)->rowid;
    return SQLITE_OK;
}

const sqlite3_module& selectModule() {
    static const sqlite3_module module = [] {
        sqlite3_module m{};
        m.iVersion = 0;
        m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE
        m.xConnect = xConnect;
        m.xBestIndex = xBestIndex;
        m.xDisconnect = xDisconnect;
        m.xDestroy = nullptr;
        m.xOpen = xOpen;
        m.xClose = xClose;
        m.xFilter = xFilter;
        m.xNext = xNext;
        m.xEof = xEof;
        m.xColumn = xColumn;
        m.xRowid = xRowid;
        return m;
    }();
    return module;
}

}  // namespace

QStringList AccountingFunctionNames() {
    QStringList names;
    for (const auto* list : {&tableFunctions(), &scalarFunctions()})
        for (const auto& f : *list) names << QString::fromLatin1(f.name);
    return names;
}

const std::string& GoodsLifeSelect() { return kGoodsLifeSelect; }

Status RegisterAccountingFunctions(sqlite3* handle) {
    const auto failed = [handle] { return Status::error(ErrorKind::Database, QString::fromUtf8(sqlite3_errmsg(handle))); };
    for (const auto& f : tableFunctions()) {
        if (sqlite3_create_module_v2(handle, f.name, &selectModule(), const_cast<SelectFunction*>(&f),
                                     nullptr) != SQLITE_OK)
            return failed();
    }
    for (const auto& f : scalarFunctions()) {
        // Not deterministic: the answer depends on the tables.
        if (sqlite3_create_function_v2(handle, f.name, int(f.arguments.size()), SQLITE_UTF8,
                                       const_cast<SelectFunction*>(&f), scalarFunction, nullptr,
                                       nullptr, nullptr) != SQLITE_OK)
            return failed();
    }
    return Status::ok();
}

}  // namespace zldr::db::sqlite
