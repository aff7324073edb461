/*
 * Describes six schema groups for goods data kept per warehouse, each holding SQL Server text and,
 * where the step exists there, SQLite text. The table layouts are constants, and one function
 * chains them with their probes, drops and later steps into groups. On SQL Server a table arises
 * in stages: columns and foreign keys first, then the other keys and indexes, and for
 * GOODS_WAREHOUSE six more columns. On SQLite the create alone gives the full layout, so a change
 * to a SQL Server step usually has to be repeated in the SQLite create. The foreign keys point to
 * GOODS, WAREHOUSE, DEV and ENT, which SQL Server requires to exist before a create that names
 * them.
 */
#include "schema/groups_goods_warehouse.h"

namespace zldr::schema {

namespace {

// ---- GOODS_WAREHOUSE: group 8 creates it up to REF_1C, group 59 adds the delivery columns.

const char* const kCreateGoodsWarehouse = R"(CREATE TABLE [dbo].[GOODS_WAREHOUSE](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_GOODS] [varchar](36) NOT NULL, -- код ТОВАРА
	[IDN_WAREHOUSE] [varchar](36) NOT NULL, -- склад-магазин товара
	[PRICE] [decimal](17, 2) NULL DEFAULT 0,
	[BALANCE] [decimal](17, 2) NOT NULL DEFAULT 0,
	[LBLKIND] [int] NOT NULL DEFAULT 0,
	[DISCNT_NM] [varchar](50) NULL,
	[DISCNT_PRCNT] [decimal](17, 2) NULL,
	[DISCNT_PRICE] [decimal](17, 2) NULL,
	[DISCNT_DATE_B] [datetime] NULL,
	[DISCNT_DATE_E] [datetime] NULL,
	[OPT_PRICE] [decimal](17, 2) NULL,
	[OPT_COUNT] [decimal](17, 2) NULL,
	[NUM_BTN] [varchar](50) NULL,
	[COUNTRY] [varchar](25) NULL,
	[REF_1C] [varchar](36) NULL,
	CONSTRAINT [FK_GOODS_WAREHOUSE_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [dbo].[GOODS] ([IDN]),
	CONSTRAINT [FK_GOODS_WAREHOUSE_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN])
);)";

// Holds the six last_ and inway_ columns from the start, because the probe of group 59 selects
// them on SQLite too, while the steps that add them have no SQLite text; a column added to that
// group must be added here as well. U_GOODS_WAREHOUSE allows one row per pair: goods G7 may stand
// once in warehouse W1 and once in W2, but not twice in W1. A null last_idn_ent passes its foreign
// key, so a row needs no delivery yet. The remarks after the double dashes run to the line end and
// are sent with the statement, so the line breaks must stay.
const char* const kCreateGoodsWarehouseLite = R"(CREATE TABLE GOODS_WAREHOUSE (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_GOODS varchar(36) NOT NULL, -- код ТОВАРА
	IDN_WAREHOUSE varchar(36) NOT NULL, -- склад-магазин товара
	PRICE decimal(17,2) DEFAULT 0,
	BALANCE decimal(17,2) NOT NULL DEFAULT 0,
	LBLKIND INTEGER NOT NULL DEFAULT 0,
	DISCNT_NM varchar(50),
	DISCNT_PRCNT decimal(17,2),
	DISCNT_PRICE decimal(17,2),
	DISCNT_DATE_B datetime,
	DISCNT_DATE_E datetime,
	OPT_PRICE decimal(17,2),
	OPT_COUNT decimal(17,2),
	NUM_BTN varchar(50),
	COUNTRY varchar(25),
	REF_1C varchar(36),
	last_idn_ent varchar(36), -- Поставщик из последней поставки
	last_doc_num varchar(50), -- Тип, номер документа последней поставки
	last_dt datetime, -- Дата последней поставки
	last_count decimal(17,2), -- Количество в последней поставке
	inway_count_1 decimal(17,2), -- Товар в пути 1 – количество
	inway_count_2 decimal(17,2), -- Товар в пути 2 – количество
	CONSTRAINT U_GOODS_WAREHOUSE UNIQUE (IDN_WAREHOUSE, IDN_GOODS),
	CONSTRAINT FK_GOODS_WAREHOUSE_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_WAREHOUSE_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN),
	CONSTRAINT fk_goods_warehouse_ent FOREIGN KEY (last_idn_ent) REFERENCES ENT (IDN)
);)";

// ---- GOODS_PRICECHECK

const char* const kCreateGoodsPricecheck = R"(CREATE TABLE [dbo].[GOODS_PRICECHECK](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[TTYPE] [int] NOT NULL DEFAULT 0,
	[IDN_GOODS] [varchar](36) NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	[IDN_DEV] [varchar](128) NULL,
	[ENTER_IDN] [varchar](28) NULL,
	[ENTER_BARCODE] [varchar](36) NULL,
	[ENTER_ARTICUL] [varchar](25) NULL,
	[ENTER_NAME] [varchar](150) NULL,
	[COUNT_ADD] [decimal](15, 3) NULL,
	[IDN_PERSONAL] [varchar](36) NULL,
	[NAME_PERSONAL] [varchar](100) NULL,
	[DATE_INS] [datetime] NOT NULL DEFAULT getdate(),
	[DATE_INS_TSD] [datetime] NULL,
	CONSTRAINT [FK_GOODS_PRICECHECK_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [dbo].[GOODS] ([IDN]),
	CONSTRAINT [FK_GOODS_PRICECHECK_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN]),
	CONSTRAINT [FK_GOODS_PRICECHECK_DEV] FOREIGN KEY ([IDN_DEV]) REFERENCES [dbo].[DEV] ([IDN])
);)";

// Every reference here may be null, and a null passes its foreign key, so a row can be stored with
// only the ENTER_ values and no matching goods. No unique key exists besides IDN, so the same
// goods can be recorded any number of times. DATE_INS defaults to local time to agree with
// getdate(); CURRENT_TIMESTAMP would give UTC. SQLite needs the parentheses around a default that
// is an expression. The result is text to the second, such as a time part of 14:05:09, without the
// fraction that getdate() carries. DATE_INS_TSD has no default and stays null unless the insert
// gives it.
const char* const kCreateGoodsPricecheckLite = R"(CREATE TABLE GOODS_PRICECHECK (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	TTYPE INTEGER NOT NULL DEFAULT 0,
	IDN_GOODS varchar(36),
	IDN_WAREHOUSE varchar(36),
	IDN_DEV varchar(128),
	ENTER_IDN varchar(28),
	ENTER_BARCODE varchar(36),
	ENTER_ARTICUL varchar(25),
	ENTER_NAME varchar(150),
	COUNT_ADD decimal(15,3),
	IDN_PERSONAL varchar(36),
	NAME_PERSONAL varchar(100),
	DATE_INS datetime NOT NULL DEFAULT (datetime('now','localtime')),
	DATE_INS_TSD datetime,
	CONSTRAINT FK_GOODS_PRICECHECK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_PRICECHECK_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN),
	CONSTRAINT FK_GOODS_PRICECHECK_DEV FOREIGN KEY (IDN_DEV) REFERENCES DEV (IDN)
);)";

// ---- GOODS_WAREHOUSE_RISK

const char* const kCreateGoodsWarehouseRisk = R"(CREATE TABLE [dbo].[GOODS_WAREHOUSE_RISK](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_GOODS] [varchar](36) NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	CONSTRAINT [FK_GOODS_WAREHOUSE_RISK_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [dbo].[GOODS] ([IDN]),
	CONSTRAINT [FK_GOODS_WAREHOUSE_RISK_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN])
) ON [PRIMARY];)";

// U_GOODS_WAREHOUSE_RISK stands inline because SQLite's ALTER TABLE cannot add a unique
// constraint; on SQL Server the second statement of step ExecuteDB002_2 adds it. Both of its
// columns may be null, and there the databases differ: SQLite counts nulls as distinct, so a pair
// of W1 and null can be stored twice, while SQL Server counts them as equal and refuses the second
// row. For pairs without a null both behave alike, and W1 with G7 is held once. The key starts
// with IDN_WAREHOUSE, so its index also serves a look-up by warehouse alone, but not one by goods
// alone.
const char* const kCreateGoodsWarehouseRiskLite = R"(CREATE TABLE GOODS_WAREHOUSE_RISK (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_GOODS varchar(36),
	IDN_WAREHOUSE varchar(36),
	CONSTRAINT U_GOODS_WAREHOUSE_RISK UNIQUE (IDN_WAREHOUSE, IDN_GOODS),
	CONSTRAINT FK_GOODS_WAREHOUSE_RISK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_WAREHOUSE_RISK_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN)
);)";

// ---- GOODS_ENT_RETURN

const char* const kCreateGoodsEntReturn = R"(CREATE TABLE [dbo].[GOODS_ENT_RETURN](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_GOODS] [varchar](36) NOT NULL,
	[IDN_ENT] [varchar](36) NOT NULL,
	[IDN_WAREHOUSE] [varchar](36) NOT NULL,
	CONSTRAINT [FK_GOODS_ENT_RETURN_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [dbo].[GOODS] ([IDN]),
	CONSTRAINT [FK_GOODS_ENT_RETURN_ENT] FOREIGN KEY ([IDN_ENT]) REFERENCES [dbo].[ENT] ([IDN]),
	CONSTRAINT [FK_GOODS_ENT_RETURN_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN])
) ON [PRIMARY];)";

// The unique key covers all three references, none of which may be null, so a combination is held
// at most once: G7, E1, W1 can stand beside G7, E1, W2, but a second G7, E1, W1 is refused. Its
// index has IDN_ENT in the middle, so a search by goods and warehouse can seek on the goods only.
// That is what the separate index on IDN_GOODS and IDN_WAREHOUSE serves; step
// ExecuteDBGOODS_ENT_RETURN_4 makes it on both databases, since a SQLite CREATE TABLE cannot hold
// a plain index.
const char* const kCreateGoodsEntReturnLite = R"(CREATE TABLE GOODS_ENT_RETURN (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_GOODS varchar(36) NOT NULL,
	IDN_ENT varchar(36) NOT NULL,
	IDN_WAREHOUSE varchar(36) NOT NULL,
	CONSTRAINT U_GOODS_ENT_RETURN UNIQUE (IDN_GOODS, IDN_ENT, IDN_WAREHOUSE),
	CONSTRAINT FK_GOODS_ENT_RETURN_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_ENT_RETURN_ENT FOREIGN KEY (IDN_ENT) REFERENCES ENT (IDN),
	CONSTRAINT FK_GOODS_ENT_RETURN_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN)
);)";

// ---- ENT_WAREHOUSE_RETURN: the opening bracket after FK_ belongs to the key names.

const char* const kCreateEntWarehouseReturn = R"(CREATE TABLE [dbo].[ENT_WAREHOUSE_RETURN](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_ENT] [varchar](36) NOT NULL,
	[IDN_WAREHOUSE] [varchar](36) NOT NULL,
	CONSTRAINT [FK_[ENT_WAREHOUSE_RETURN_ENT] FOREIGN KEY ([IDN_ENT]) REFERENCES [dbo].[ENT] ([IDN]),
	CONSTRAINT [FK_[ENT_WAREHOUSE_RETURN_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN])
) ON [PRIMARY];)";

// The two foreign key names are in double quotes because they contain an opening bracket, which
// SQLite would otherwise read as the start of a bracketed name. On SQL Server the same character
// needs no escape inside brackets, where only a closing one must be doubled, so both databases end
// up with the name FK_[ENT_WAREHOUSE_RETURN_ENT. The table has no goods column: a row speaks for a
// whole pair of IDN_ENT and IDN_WAREHOUSE. The unique key lets E1 with W1 occur once, and both
// columns are NOT NULL, so no null can get round it.
const char* const kCreateEntWarehouseReturnLite = R"(CREATE TABLE ENT_WAREHOUSE_RETURN (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_ENT varchar(36) NOT NULL,
	IDN_WAREHOUSE varchar(36) NOT NULL,
	CONSTRAINT U_ENT_WAREHOUSE_RETURN UNIQUE (IDN_ENT, IDN_WAREHOUSE),
	CONSTRAINT "FK_[ENT_WAREHOUSE_RETURN_ENT" FOREIGN KEY (IDN_ENT) REFERENCES ENT (IDN),
	CONSTRAINT "FK_[ENT_WAREHOUSE_RETURN_WAREHOUSE" FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN)
);)";

}  // namespace

// On SQLite each table is created in its final layout with its keys inline, so the key and
// column steps have no SQLite form and the column group is marked done by its probe.
std::vector<Group> GoodsWarehouseGroups() {
    // The probes ask for idn '-1', which no generated key reaches as numbering starts at 1, so
    // they test that the table and the named columns exist without fetching data. Step numbers are
    // labels, not an order: 0036 creates the table that 0033 to 0035 alter. The clustered unique
    // key must come before the primary key. SQL Server allows one clustered index per table and
    // makes a primary key clustered by default, so in reverse order the unique key would fail.
    // GOODS_PRICECHECK has no unique key and clusters on IDN. In group 59 step 0320 must precede
    // 0321, whose foreign key uses the new column.
    return {
        tableGroup("8", "Table GOODS_WAREHOUSE")
            .probe("0031", Sql{"select idn from dbo.GOODS_WAREHOUSE where idn = '-1'",
                               "select idn from GOODS_WAREHOUSE where idn = '-1'"})
            .drop("0032", Sql{"DROP TABLE dbo.GOODS_WAREHOUSE;", "DROP TABLE GOODS_WAREHOUSE;"})
            .create("0036", Sql{kCreateGoodsWarehouse, kCreateGoodsWarehouseLite})
            .followUp("0033", Sql{"alter table [dbo].GOODS_WAREHOUSE ADD CONSTRAINT [U_GOODS_WAREHOUSE] UNIQUE CLUSTERED  ([IDN_WAREHOUSE], [IDN_GOODS]);"})
            .followUp("0034", Sql{"alter table [dbo].GOODS_WAREHOUSE ADD CONSTRAINT [PK_GOODS_WAREHOUSE] PRIMARY KEY (IDN);"})
            .followUp("0035", Sql{"CREATE INDEX IFK_GOODS_WAREHOUSE_WAREHOUSE ON [dbo].GOODS_WAREHOUSE(IDN_WAREHOUSE);",
                                  "CREATE INDEX IF NOT EXISTS IFK_GOODS_WAREHOUSE_WAREHOUSE ON GOODS_WAREHOUSE(IDN_WAREHOUSE);"})
            .failure("0037"),

        tableGroup("9", "Table GOODS_PRICECHECK")
            .probe("0038", Sql{"select idn from dbo.GOODS_PRICECHECK where idn = '-1'",
                               "select idn from GOODS_PRICECHECK where idn = '-1'"})
            .drop("0039", Sql{"DROP TABLE dbo.GOODS_PRICECHECK;", "DROP TABLE GOODS_PRICECHECK;"})
            .create("0041", Sql{kCreateGoodsPricecheck, kCreateGoodsPricecheckLite})
            .followUp("0040", Sql{"ALTER TABLE [DBO].GOODS_PRICECHECK ADD CONSTRAINT [PK_GOODS_PRICECHECK] PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"})
            .failure("0042"),

        columnGroup("59", "GOODS_WAREHOUSE last delivery and in-transit columns")
            .probe("0319", Sql{"select last_idn_ent, last_doc_num, last_dt, last_count, inway_count_1, inway_count_2 from dbo.GOODS_WAREHOUSE where idn = '-1'",
                               "select last_idn_ent, last_doc_num, last_dt, last_count, inway_count_1, inway_count_2 from GOODS_WAREHOUSE where idn = '-1'"})
            .step("0320", Sql{"alter table dbo.goods_warehouse add [last_idn_ent] [varchar](36); -- Поставщик из последней поставки"})
            .step("0321", Sql{"alter table dbo.goods_warehouse add constraint [fk_goods_warehouse_ent] foreign key ([last_idn_ent]) references [dbo].[ent](idn);"})
            .step("0322", Sql{"alter table dbo.goods_warehouse add [last_doc_num] [varchar](50); -- Тип, номер документа последней поставки"})
            .step("0323", Sql{"alter table dbo.goods_warehouse add [last_dt] [datetime]; -- Дата последней поставки"})
            .step("0324", Sql{"alter table dbo.goods_warehouse add [last_count] [decimal](17, 2); -- Количество в последней поставке"})
            .step("0325", Sql{"alter table dbo.goods_warehouse add [inway_count_1] [decimal](17, 2); -- Товар в пути 1 – количество"})
            .step("0326", Sql{"alter table dbo.goods_warehouse add [inway_count_2] [decimal](17, 2); -- Товар в пути 2 – количество"})
            .failure("0327"),

        // 62, 63, 64: the create and its unique constraint are one unit, the key and index
        // units of their own; the group is done after this one attempt, even a failed one.
        tableGroup("62", "Table GOODS_WAREHOUSE_RISK")
            .probe("ExecuteDB002", Sql{"select idn from dbo.GOODS_WAREHOUSE_RISK where idn = '-1'",
                                       "select idn from GOODS_WAREHOUSE_RISK where idn = '-1'"})
            .drop("ExecuteDB002_1", Sql{"DROP TABLE dbo.GOODS_WAREHOUSE_RISK;", "DROP TABLE GOODS_WAREHOUSE_RISK;"})
            .uncounted("ExecuteDB002_2",
                       {Sql{kCreateGoodsWarehouseRisk, kCreateGoodsWarehouseRiskLite},
                        Sql{"ALTER TABLE [DBO].[GOODS_WAREHOUSE_RISK] ADD CONSTRAINT [U_GOODS_WAREHOUSE_RISK] UNIQUE CLUSTERED ([IDN_WAREHOUSE], [IDN_GOODS]);"}})
            .uncounted("ExecuteDB002_3", Sql{"ALTER TABLE [DBO].[GOODS_WAREHOUSE_RISK] ADD CONSTRAINT [PK_GOODS_WAREHOUSE_RISK] PRIMARY KEY (IDN ASC) ON [PRIMARY];"})
            .doneAfterAttempt()
            .failure("ExecuteDB002_4", "ExecuteDB003_5"),

        tableGroup("63", "Table GOODS_ENT_RETURN")
            .probe("ExecuteDBGOODS_ENT_RETURN", Sql{"select idn from dbo.GOODS_ENT_RETURN where idn = '-1'",
                                                    "select idn from GOODS_ENT_RETURN where idn = '-1'"})
            .drop("ExecuteDBGOODS_ENT_RETURN_1", Sql{"DROP TABLE dbo.GOODS_ENT_RETURN;", "DROP TABLE GOODS_ENT_RETURN;"})
            .uncounted("ExecuteDBGOODS_ENT_RETURN_2",
                       {Sql{kCreateGoodsEntReturn, kCreateGoodsEntReturnLite},
                        Sql{"ALTER TABLE [DBO].[GOODS_ENT_RETURN] ADD CONSTRAINT [U_GOODS_ENT_RETURN] UNIQUE CLUSTERED ([IDN_GOODS], [IDN_ENT], [IDN_WAREHOUSE]);"}})
            .uncounted("ExecuteDBGOODS_ENT_RETURN_3", Sql{"ALTER TABLE [DBO].[GOODS_ENT_RETURN] ADD CONSTRAINT [PK_GOODS_ENT_RETURN] PRIMARY KEY (IDN ASC) ON [PRIMARY];"})
            .uncounted("ExecuteDBGOODS_ENT_RETURN_4", Sql{"CREATE INDEX IFK_GOODS_ENT_RETURN_WAREHOUSE ON [DBO].GOODS_ENT_RETURN([IDN_GOODS], [IDN_WAREHOUSE]);",
                                                          "CREATE INDEX IF NOT EXISTS IFK_GOODS_ENT_RETURN_WAREHOUSE ON GOODS_ENT_RETURN(IDN_GOODS, IDN_WAREHOUSE);"})
            .doneAfterAttempt()
            .failure("ExecuteDBGOODS_ENT_RETURN_5", "ExecuteDBGOODS_ENT_RETURN_6"),

        tableGroup("64", "Table ENT_WAREHOUSE_RETURN")
            .probe("ExecuteDBENT_WAREHOUSE_RETURN", Sql{"select idn from dbo.ENT_WAREHOUSE_RETURN where idn = '-1'",
                                                        "select idn from ENT_WAREHOUSE_RETURN where idn = '-1'"})
            .drop("ExecuteDBENT_WAREHOUSE_RETURN_1", Sql{"DROP TABLE dbo.ENT_WAREHOUSE_RETURN;", "DROP TABLE ENT_WAREHOUSE_RETURN;"})
            .uncounted("ExecuteDBENT_WAREHOUSE_RETURN_2",
                       {Sql{kCreateEntWarehouseReturn, kCreateEntWarehouseReturnLite},
                        Sql{"ALTER TABLE [DBO].[ENT_WAREHOUSE_RETURN] ADD CONSTRAINT [U_ENT_WAREHOUSE_RETURN] UNIQUE CLUSTERED ([IDN_ENT], [IDN_WAREHOUSE]);"}})
            .uncounted("ExecuteDBENT_WAREHOUSE_RETURN_3", Sql{"ALTER TABLE [DBO].[ENT_WAREHOUSE_RETURN] ADD CONSTRAINT [PK_ENT_WAREHOUSE_RETURN] PRIMARY KEY (IDN ASC) ON [PRIMARY];"})
            .doneAfterAttempt()
            .failure("ExecuteDBENT_WAREHOUSE_RETURN_4", "ExecuteDBENT_WAREHOUSE_RETURN_5"),
    };
}

}  // namespace zldr::schema
