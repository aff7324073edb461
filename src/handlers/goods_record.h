#pragma once
// The goods record (42 fields, with or without the values of the device warehouse) and
// the blocks that follow a goods item in the replies that carry one: its barcodes (each
// with its units), its shelf-life rules with the fallback to its groups, and its group
// chain. The catalogue download, the goods lookup and the price queries build on these.

#include "db/database.h"
#include "db/sql.h"
#include "handlers/record_stream.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace zldr::goods {

// Whose values a goods record carries: the catalogue's own (warehouse mode "0" and "2"),
// or those of the device warehouse (mode "1").
enum class Values { Global, PerWarehouse };
Values ValuesOf(const QString& warehouseMode);
inline Values ValuesOf(const ExchangeContext& ctx) { return ValuesOf(ctx.warehouseMode); }

// One field of the goods record: its name (the reply tag) and its expression over
// GOODS g and the joins of GoodsRecordFrom().
using Field = std::pair<QString, QString>;

enum class UnitCount {
    None,        // fields 1 to 41 only (the catalogue form)
    Settings,    // field 42, 0 when the settings' interface code is 777
    Always,      // field 42 without that condition
};

std::vector<Field> GoodsRecordFields(const db::Dialect& d, Values values, UnitCount unitCount);
// "select <fields> from <joins>", ready for a where clause on g.
QString GoodsRecordSelect(const db::Dialect& d, Values values, UnitCount unitCount);
// GOODS g with its group gg and the staff member p who recorded it; per warehouse also
// GOODS_WAREHOUSE gw, GOODS_SHELF_LIFE sl and GOODS_WAREHOUSE_RISK rk of the warehouse,
// which takes three parameters, bound by BindRecordWarehouse().
QString GoodsRecordFrom(const db::Dialect& d, Values values);
void BindRecordWarehouse(db::Statement& q, Values values, const QString& warehouse);

// The barcode record over BARCODES b, and the barcode unit record (eight fields) over
// BARCODES_UNIT bu joined to UNITS u.
extern const char* const kBarcodeFields;
extern const char* const kUnitFields;

// Field 42 of the goods record for the goods key expression.
QString UnitCountExpression(const db::Dialect& d, const QString& goodsKey, UnitCount unitCount);
// The first settings row's interface code.
QString InterfaceCodeExpression(const db::Dialect& d);

// A common table "chain (IDN, ARTICUL, IDN_PARENT, NAME, LVL, PATH)": the groups that
// anchorWhere picks from anchorFrom (GOODS_GROUP gg, or a join holding it), level 1, and
// their ancestors through IDN_PARENT. The walk stops at a group that is its own parent,
// at a group already on its path (a cycle in the data) and after 100 levels.
QString GroupChainCte(const db::Dialect& d, const QString& anchorFrom, const QString& anchorWhere);

// The statements of this unit, for the statement catalogue.
db::StatementList GoodsRecordStatements();

// The goods records (all 42 fields) of the goods with key idn, for the exchange's warehouse
// mode and device warehouse. Buffered: the connection is free again at once.
void OpenGoodsRecord(ExchangeContext& ctx, db::Statement& q, const QString& idn, bool buffered);

// The blocks below read from ctx.dependentDatabase(), so the exchange's own connection may
// hold the main result meanwhile. They write record lines only; the caller writes the
// block lines around them. Each raises on failure, for the caller to answer its own way.

// Shelf-life rules of a goods item (IDN, IDN_GOODS, IDN_GOODS_GROUP, DISCNT_PRCNT, CNT_DD),
// ordered by DISCNT_PRCNT: its own rules, else those of the nearest of its groups up the
// chain that has any.
void WriteShelfLifeRules(ExchangeContext& ctx, const QString& goodsIdn);

// The group and its ancestors (IDN, ARTICUL, IDN_PARENT, NAME), nearest first; the walk
// stops at a group that is its own parent and on any cycle. onGroup gets each group's key.
void WriteGroupChain(ExchangeContext& ctx, const QString& groupIdn,
                     const std::function<void(const QString&)>& onGroup = {});

// The barcode records of a goods item (IDN, BARCODE, UNIT, OPT_UNIT, RATE), ordered by
// barcode.
void WriteBarcodeRecords(ExchangeContext& ctx, const QString& goodsIdn);

// The unit records of a goods item's barcodes (IDN, BARCODE, IDN_UNITS, IDN_UNITS_OPT,
// RATE, NM, SNM, CODE of the unit), ordered by barcode.
void WriteBarcodeUnitRecords(ExchangeContext& ctx, const QString& goodsIdn);

// The barcode records of a goods item, ordered by barcode, each followed (when units is
// set) by a block of its own unit records. A failure of a unit block is answered inline
// with "<unitError>" + text + "</unitError>"; the units then end and the barcodes go on.
struct BarcodeUnitBlocks {
    bool units = false;
    BlockLines lines;
    QString unitError;
};
void WriteBarcodesWithUnits(ExchangeContext& ctx, const QString& goodsIdn, const BarcodeUnitBlocks& blocks);

}  // namespace zldr::goods
