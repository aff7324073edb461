/*
 * Describes how the goods tables GOODS, BARCODES, GOODS_GROUP, UNITS and BARCODES_UNIT are
 * checked, created and extended on the two database engines. The create texts come first as
 * constants, and GoodsCatalogueGroups then arranges them with probes, key statements and indexes
 * into an ordered list. The engines reach the same columns by different routes: SQL Server grows
 * through ALTER steps, while the SQLite creates already contain the final columns, so the column
 * steps here carry a SQL Server text alone. A new column therefore needs both an ALTER step and a
 * place in the SQLite create. Order in the list matters, since later groups refer to tables and
 * keys that earlier ones make.
 */
#include "schema/groups_goods_catalogue.h"

namespace zldr::schema {

namespace {

// ---- GOODS and BARCODES belong to the accounting side; SQL Server sites have them already.
// The SQLite twins hold every column the server reads or writes, in the layout the SQL Server
// schedule ends with (the columns of groups 11g, 16, 25, 50, 51, 52, 58 and 65 included).

const char* const kCreateGoodsLite = R"(CREATE TABLE GOODS (
	IDN varchar(36) NOT NULL, -- код товара
	NAME varchar(250), -- наименование товара
	PRICE decimal(17,2), -- цена
	PROJECT varchar(50), -- проект
	VENDOR varchar(100), -- производитель
	ARTICUL varchar(40), -- артикул
	IDN_GOODS_GROUP varchar(36), -- группа товаров
	RISK integer CONSTRAINT NN_GOODS_RISK NOT NULL default 0, -- рисковый товар
	TNGWGHT integer NOT NULL default 2, -- весовой товар
	PRODUCT integer NOT NULL default 0, -- продукция
	COUNTRY varchar(25), -- страна происхождения
	REF_1C varchar(36), -- GUID записи в учётной системе
	SNAME varchar(50), -- краткое наименование
	SN integer NOT NULL default 0, -- учёт по серийным номерам
	BALANCE decimal(17,3) default 0, -- остаток по всем складам
	marga varchar(3), -- признак наценки
	TNDS varchar(20), -- вид НДС
	VNDS decimal(17,2), -- ставка НДС
	TTYPE integer NOT NULL default 0, -- тип товара
	LAST_DATE datetime, -- последняя записанная дата
	IDN_USER varchar(36), -- кто записал
	DT datetime, -- когда записано
	CONSTRAINT PK_GOODS PRIMARY KEY (IDN),
	CONSTRAINT FK_GOODS_GROUP FOREIGN KEY (IDN_GOODS_GROUP) REFERENCES GOODS_GROUP (IDN),
	CONSTRAINT FK_GOODS_USER FOREIGN KEY (IDN_USER) REFERENCES PERSONAL (IDN)
);)";

// BARCODE carries the key that BARCODES_UNIT refers to.
const char* const kCreateBarcodesLite = R"(CREATE TABLE BARCODES (
	IDN varchar(36) NOT NULL, -- код товара
	BARCODE varchar(36) NOT NULL, -- штрихкод
	UNIT varchar(20), -- единица измерения
	RATE decimal(10,3) default 1, -- количество единиц в штрихкоде
	OPT_UNIT varchar(20), -- оптовая единица измерения
	CONSTRAINT PK_BARCODES PRIMARY KEY (BARCODE),
	CONSTRAINT FK_BARCODES_IDN FOREIGN KEY (IDN) REFERENCES GOODS (IDN)
);)";

// ---- GOODS_GROUP (group 10)

const char* const kCreateGoodsGroup = R"(CREATE TABLE [dbo].[GOODS_GROUP](
	[IDN] [varchar](36) NOT NULL, -- Код группы товаров (целое число можно GUID)
	[IDN_PARENT] [varchar](36) NULL, -- Родительская группа
	[NAME] [varchar](150) NOT NULL, -- Наименование группы
	[ARTICUL] [varchar](40) NULL, -- Артикул группы
	[REF_1C] [varchar](36) NULL -- GUID группы в учётной системе
) ON [PRIMARY];)";

// The three constraints sit inside the create because SQLite cannot add them afterwards; SQL
// Server gets them from follow-ups 0045 to 0047, the primary key first, since the parent key
// refers to it. A top-level group has a NULL IDN_PARENT, which a foreign key lets through, while
// any other value must be the IDN of an existing group. NOT NULL on IDN is needed too, as SQLite
// otherwise admits NULL in a text primary key. The engines differ on U_GOODS_GROUP: SQLite accepts
// many groups with a NULL ARTICUL, but a SQL Server unique constraint accepts one and refuses the
// second.
const char* const kCreateGoodsGroupLite = R"(CREATE TABLE GOODS_GROUP (
	IDN varchar(36) NOT NULL, -- Код группы товаров (целое число можно GUID)
	IDN_PARENT varchar(36), -- Родительская группа
	NAME varchar(150) NOT NULL, -- Наименование группы
	ARTICUL varchar(40), -- Артикул группы
	REF_1C varchar(36), -- GUID группы в учётной системе
	CONSTRAINT PK_GOODS_GROUP PRIMARY KEY (IDN),
	CONSTRAINT FK_GOODS_GROUP_PARENT FOREIGN KEY (IDN_PARENT) REFERENCES GOODS_GROUP (IDN),
	CONSTRAINT U_GOODS_GROUP UNIQUE (ARTICUL)
);)";

// ---- UNITS (group 18)

const char* const kCreateUnits = R"(CREATE TABLE dbo.UNITS (
	IDN varchar(36) NOT NULL,
	CODE integer NOT NULL,
	NM varchar(75) NOT NULL,
	SNM varchar(7),
 CONSTRAINT U_UNITS UNIQUE (CODE),
 CONSTRAINT PK_UNITS PRIMARY KEY (IDN)
);)";

// Apart from the dbo prefix this matches the SQL Server text, so a change to one belongs in the
// other. Both hold their constraints inline, which is why group 18 needs no follow-up. IDN is the
// key that BARCODES_UNIT refers to, for the unit and for the wholesale unit, while CODE must be
// unique by itself: two rows with code 796 are refused even if their IDN values differ. SQLite
// does not check the declared length of SNM, so an 8-character short name is stored here although
// varchar(7) on SQL Server is too narrow for it.
const char* const kCreateUnitsLite = R"(CREATE TABLE UNITS (
	IDN varchar(36) NOT NULL,
	CODE integer NOT NULL,
	NM varchar(75) NOT NULL,
	SNM varchar(7),
 CONSTRAINT U_UNITS UNIQUE (CODE),
 CONSTRAINT PK_UNITS PRIMARY KEY (IDN)
);)";

// ---- BARCODES_UNIT (group 24; group 25 ties IDN to the goods key, group 26 adds the
// wholesale unit)

const char* const kCreateBarcodesUnit = R"(CREATE TABLE dbo.BARCODES_UNIT(
	IDN varchar(36) NOT NULL, -- Код ЗАПИСИ
	BARCODE varchar(36) NOT NULL, -- Штрихкод товара из BARCODES
	IDN_UNITS varchar(36) NOT NULL, -- Единица измерения из UNITS
	RATE decimal(10, 3) NOT NULL DEFAULT 1, -- Коэффициент единицы
	CONSTRAINT U_BARCODES_UNIT UNIQUE (BARCODE, IDN_UNITS),
	CONSTRAINT FK_BARCODES_UNIT_BARCODE FOREIGN KEY (BARCODE) REFERENCES dbo.BARCODES (BARCODE),
	CONSTRAINT FK_BARCODES_UNIT_UNITS FOREIGN KEY (IDN_UNITS) REFERENCES dbo.UNITS (IDN),
	CONSTRAINT PK_BARCODES_UNIT PRIMARY KEY (IDN)
);)";

// Holds from the start what groups 25 and 26 add on SQL Server: the key from IDN to GOODS, and
// IDN_UNITS_OPT with its key to UNITS. IDN is both primary key and foreign key, so a row needs an
// existing goods item and one item can own at most one row. The pair (BARCODE, IDN_UNITS) is
// unique as well: barcode B with unit U1 cannot appear again under another IDN, but B with U2 can.
// IDN_UNITS_OPT may stay NULL, and its key is checked once a value is set. SQLite enforces foreign
// keys only on connections where that setting is switched on.
const char* const kCreateBarcodesUnitLite = R"(CREATE TABLE BARCODES_UNIT (
	IDN varchar(36) NOT NULL, -- Код ЗАПИСИ
	BARCODE varchar(36) NOT NULL, -- Штрихкод товара из BARCODES
	IDN_UNITS varchar(36) NOT NULL, -- Единица измерения из UNITS
	RATE decimal(10,3) NOT NULL DEFAULT 1, -- Коэффициент единицы
	IDN_UNITS_OPT varchar(36), -- Оптовая единица измерения из UNITS
	CONSTRAINT U_BARCODES_UNIT UNIQUE (BARCODE, IDN_UNITS),
	CONSTRAINT FK_BARCODES_UNIT_BARCODE FOREIGN KEY (BARCODE) REFERENCES BARCODES (BARCODE),
	CONSTRAINT FK_BARCODES_UNIT_UNITS FOREIGN KEY (IDN_UNITS) REFERENCES UNITS (IDN),
	CONSTRAINT PK_BARCODES_UNIT PRIMARY KEY (IDN),
	CONSTRAINT FK_BARCODES_UNIT_IDN FOREIGN KEY (IDN) REFERENCES GOODS (IDN),
	CONSTRAINT FK_BARCODES_UNIT_UNITS_OPT FOREIGN KEY (IDN_UNITS_OPT) REFERENCES UNITS (IDN)
);)";

// ---- group 25: the trial of a 36-character goods key. On SQLite the key has that width
// from the create, so the trial there only checks the table.

const char* const kGoodsKeyTrial =
    "BEGIN TRANSACTION;\r"
    "insert into dbo.GOODS(IDN, RISK, NAME, PRICE, PROJECT, VENDOR, TTYPE, TNGWGHT, PRODUCT, SN, ARTICUL) "
    "values('123456789012345678901234567890123456', 0, '', 0, '', '', '', 2, 0, 1, 'NONE');\r"
    "ROLLBACK TRANSACTION;";

// Wraps one statement as BEGIN TRANSACTION, the statement, COMMIT TRANSACTION, separated by
// carriage returns, and fills the SQL Server text alone. The statement must bring its own
// semicolon. When a transaction is already open, SQL Server only counts the nesting: the count
// goes 1, 2, 1, and the change becomes permanent with the outermost commit. With none open it goes
// 0, 1, 0 and this COMMIT makes the change permanent at once. The text is read as Latin-1, so pass
// plain ASCII; UTF-8 Cyrillic, as in the comments of the create texts, would come out garbled.
Sql batchInTransaction(const char* statement) {
    return Sql{QStringLiteral("BEGIN TRANSACTION;\r%1\rCOMMIT TRANSACTION;").arg(QLatin1String(statement))};
}

}  // namespace

// Returns a new list by value on each call. Keep the groups in this order on SQL Server: 10 makes
// GOODS_GROUP before 11g adds the foreign key to it, 18 makes UNITS before the create in 24 refers
// to it, and 24 makes BARCODES_UNIT before 25 and 26 alter it. The key FK_GOODS_USER in group 65
// likewise needs PERSONAL to exist. On SQLite, GOODS can come before GOODS_GROUP because that
// engine does not look for the parent table when it runs a create. Order inside a group counts
// too: 11g adds IDN_GOODS_GROUP in 0101 before 0100 puts a key on it.
std::vector<Group> GoodsCatalogueGroups() {
    // In group 25 the foreign keys go before PK_GOODS because SQL Server will not drop a primary
    // key that is still referenced, and PK_GOODS goes before IDN is altered because a primary key
    // column cannot be changed. The referencing columns are widened before the keys return, as
    // both ends of a varchar key must have equal length, and PK_GOODS returns first. The trial key
    // is 1234567890 three times plus 123456, 36 characters, so a varchar(20) column rejects it. In
    // group 11g the NOT NULL columns carry defaults so that a filled GOODS accepts them: old rows
    // read 2 in TNGWGHT and 0 in RISK.
    return {
        tableGroup("acc_GOODS", "Table GOODS (accounting side, SQLite)")
            .sqliteOnly()
            .probe("acc_GOODS", Sql{{}, "select IDN from GOODS where IDN = '-1'"})
            .create("acc_GOODS_1", Sql{{}, kCreateGoodsLite})
            .followUp("acc_GOODS_2", Sql{{}, "CREATE INDEX IF NOT EXISTS IX_GOODS_ARTICUL ON GOODS(ARTICUL);"})
            .followUp("acc_GOODS_3", Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_GOODS_GROUP ON GOODS(IDN_GOODS_GROUP);"})
            .failure("acc_GOODS_4"),

        tableGroup("acc_BARCODES", "Table BARCODES (accounting side, SQLite)")
            .sqliteOnly()
            .probe("acc_BARCODES", Sql{{}, "select IDN from BARCODES where IDN = '-1'"})
            .create("acc_BARCODES_1", Sql{{}, kCreateBarcodesLite})
            .followUp("acc_BARCODES_2", Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_BARCODES_IDN ON BARCODES(IDN);"})
            // LIKE matches without regard to case, so only an index in NOCASE order serves a
            // barcode prefix; without it every look-up reads every barcode.
            .followUp("acc_BARCODES_4", Sql{{}, "CREATE INDEX IF NOT EXISTS IX_BARCODES_BARCODE_NOCASE ON BARCODES(BARCODE COLLATE NOCASE);"})
            .failure("acc_BARCODES_3"),

        tableGroup("10", "Table GOODS_GROUP")
            .probe("0043", Sql{"select idn from dbo.GOODS_GROUP where idn = '-1'", "select idn from GOODS_GROUP where idn = '-1'"})
            .drop("0044", Sql{"DROP TABLE dbo.GOODS_GROUP;", "DROP TABLE GOODS_GROUP;"})
            .create("0048", Sql{kCreateGoodsGroup, kCreateGoodsGroupLite})
            .followUp("0045", Sql{"ALTER TABLE [DBO].[GOODS_GROUP] ADD CONSTRAINT [PK_GOODS_GROUP] PRIMARY KEY CLUSTERED ([IDN] ASC) ON "
                                  "[PRIMARY];"})
            .followUp("0046", Sql{"ALTER TABLE [DBO].[GOODS_GROUP] ADD CONSTRAINT [FK_GOODS_GROUP_PARENT] FOREIGN KEY ([IDN_PARENT]) "
                                  "REFERENCES [DBO].[GOODS_GROUP](IDN);"})
            .followUp("0047", Sql{"ALTER TABLE [DBO].[GOODS_GROUP] ADD CONSTRAINT [U_GOODS_GROUP] UNIQUE ([ARTICUL]);"})
            .failure("0049"),

        // The group column counts once it is added, whatever became of its key.
        columnGroup("11g", "GOODS columns")
            .probe("0099", Sql{"select BALANCE, RISK, IDN_GOODS_GROUP, SNAME, TNGWGHT, PRODUCT, COUNTRY, SN, REF_1C from dbo.GOODS where "
                               "idn = '-1'",
                               "select BALANCE, RISK, IDN_GOODS_GROUP, SNAME, TNGWGHT, PRODUCT, COUNTRY, SN, REF_1C from GOODS "
                               "where idn = '-1'"})
            .uncounted("0101", {Sql{"alter table dbo.GOODS add IDN_GOODS_GROUP varchar(36);"}, countHere()})
            .uncounted("0100", Sql{"ALTER TABLE [DBO].[GOODS] ADD CONSTRAINT [FK_GOODS_GROUP] FOREIGN KEY ([IDN_GOODS_GROUP]) REFERENCES "
                                   "[DBO].[GOODS_GROUP](IDN);"})
            .step("0102", Sql{"ALTER TABLE GOODS ADD [RISK] [int] CONSTRAINT [NN_GOODS_RISK] default 0 NOT NULL;"})
            .step("0103", Sql{"alter table dbo.GOODS add TNGWGHT int default 2 NOT NULL;"})
            .step("0104", Sql{"alter table dbo.GOODS add PRODUCT int default 0 NOT NULL;"})
            .step("0105", Sql{"alter table dbo.GOODS add COUNTRY varchar(25);"})
            .step("0106", Sql{"alter table dbo.GOODS add REF_1C VARCHAR (36);"})
            .step("0107", Sql{"alter table dbo.GOODS add SNAME varchar (50);"})
            .step("0108", Sql{"ALTER TABLE dbo.GOODS ADD SN INT NOT NULL DEFAULT 0;"})
            .step("0109", Sql{"ALTER TABLE dbo.GOODS ADD BALANCE decimal(17, 3) default 0;"})
            .failure("0109"),

        columnGroup("16", "GOODS marga")
            .probe("0132", Sql{"select marga from dbo.GOODS where idn = '-1'", "select marga from GOODS where idn = '-1'"})
            .step("0133", Sql{"alter table dbo.GOODS add marga varchar(3);"})
            .failure("0134"),

        tableGroup("18", "Table UNITS")
            .probe("0138", Sql{"select idn from dbo.UNITS where idn = '-1'", "select idn from UNITS where idn = '-1'"})
            .drop("0139", Sql{"DROP TABLE dbo.UNITS;", "DROP TABLE UNITS;"})
            .create("0140", Sql{kCreateUnits, kCreateUnitsLite})
            .failure("0141"),

        tableGroup("24", "Table BARCODES_UNIT")
            .probe("0167", Sql{"select idn from dbo.BARCODES_UNIT where idn = '-1'", "select idn from BARCODES_UNIT where idn = '-1'"})
            .drop("0168", Sql{"DROP TABLE dbo.BARCODES_UNIT;", "DROP TABLE BARCODES_UNIT;"})
            .create("0171", Sql{kCreateBarcodesUnit, kCreateBarcodesUnitLite})
            .followUp("0169", Sql{"CREATE INDEX IFK_BARCODES_UNIT_BARCODE ON dbo.BARCODES_UNIT(BARCODE);",
                                  "CREATE INDEX IF NOT EXISTS IFK_BARCODES_UNIT_BARCODE ON BARCODES_UNIT(BARCODE);"})
            .followUp("0170", Sql{"CREATE INDEX IFK_BARCODES_UNIT_UNITS ON dbo.BARCODES_UNIT(IDN_UNITS);",
                                  "CREATE INDEX IF NOT EXISTS IFK_BARCODES_UNIT_UNITS ON BARCODES_UNIT(IDN_UNITS);"})
            .failure("0172"),

        // A trial insert of a 36-character key inside a transaction that is rolled back. When it
        // fails, the keys in the way are dropped, the key columns widened and the keys made
        // again, all inside the transaction begun for the trial; each step fails on its own and
        // the group is done after this one attempt.
        wideningGroup("25", "Goods key width 36")
            .probe("ExecuteDBALTERCOLUMN36",
                   {beginIfNone(), Sql{kGoodsKeyTrial, "select IDN from GOODS where IDN = '-1'"}, rollbackIfOpen()})
            .keepTransactionAfterProbe()
            .uncounted("ExecuteDBALTERCOLUMN36_1", Sql{"delete from dbo.GOODS where idn = '123456789012345678901234567890123456';"})
            .uncounted("ExecuteDBALTERCOLUMN36_2", batchInTransaction("ALTER TABLE [DBO].[BARCODES_UNIT] DROP CONSTRAINT [FK_BARCODES_UNIT_IDN];"))
            .uncounted("ExecuteDBALTERCOLUMN36_3", batchInTransaction("ALTER TABLE [DBO].[BARCODES] DROP CONSTRAINT [FK_BARCODES_IDN];"))
            .uncounted("ExecuteDBALTERCOLUMN36_4",
                       {executeIfRows(Sql{"SELECT name FROM sys.objects WHERE name = 'FK_DOC_LINE_IDN'"},
                                      batchInTransaction("ALTER TABLE [dbo].[DOC_LINE] DROP CONSTRAINT [FK_DOC_LINE_IDN];"))})
            .uncounted("ExecuteDBALTERCOLUMN36_5", batchInTransaction("ALTER TABLE [DBO].[GOODS] DROP CONSTRAINT [PK_GOODS];"))
            .uncounted("ExecuteDBALTERCOLUMN36_6", batchInTransaction("ALTER TABLE [DBO].[GOODS] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;"))
            .uncounted("ExecuteDBALTERCOLUMN36_7", batchInTransaction("ALTER TABLE [DBO].[DOC_LINE] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;"))
            .uncounted("ExecuteDBALTERCOLUMN36_8", batchInTransaction("ALTER TABLE [DBO].[BARCODES] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;"))
            .uncounted("ExecuteDBALTERCOLUMN36_9", batchInTransaction("ALTER TABLE [DBO].[BARCODES] ALTER COLUMN [BARCODE] VARCHAR(36) NOT NULL;"))
            .uncounted("ExecuteDBALTERCOLUMN36_10",
                       batchInTransaction("ALTER TABLE [DBO].[BARCODES_UNIT] ALTER COLUMN [IDN] VARCHAR(36) NOT NULL;"))
            .uncounted("ExecuteDBALTERCOLUMN36_11",
                       batchInTransaction("ALTER TABLE [DBO].[GOODS] ADD CONSTRAINT [PK_GOODS] PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"))
            .uncounted("ExecuteDBALTERCOLUMN36_12", batchInTransaction("ALTER TABLE [dbo].[DOC_LINE] ADD CONSTRAINT [FK_DOC_LINE_IDN] FOREIGN KEY "
                                                                  "([IDN]) REFERENCES [dbo].[GOODS](IDN);"))
            .uncounted("ExecuteDBALTERCOLUMN36_13", batchInTransaction("ALTER TABLE [dbo].[BARCODES] ADD CONSTRAINT [FK_BARCODES_IDN] FOREIGN KEY "
                                                                  "([IDN]) REFERENCES [dbo].[GOODS](IDN);"))
            .uncounted("ExecuteDBALTERCOLUMN36_14", batchInTransaction("ALTER TABLE [DBO].[BARCODES_UNIT] ADD CONSTRAINT [FK_BARCODES_UNIT_IDN] "
                                                                  "FOREIGN KEY ([IDN]) REFERENCES [dbo].[GOODS](IDN);"))
            .finish("ExecuteDBALTERCOLUMN36_7", {commitIfOpen()})
            .doneAfterAttempt()
            .failure("ExecuteDBALTERCOLUMN36_7"),

        // The column and its key run in one transaction, begun after the probe's rollback.
        columnGroup("26", "BARCODES_UNIT IDN_UNITS_OPT")
            .probe("ExecuteDBALTERCOLUMN37_1", Sql{"select IDN_UNITS_OPT from dbo.BARCODES_UNIT where idn = '-1'",
                                                   "select IDN_UNITS_OPT from BARCODES_UNIT where idn = '-1'"})
            .step("ExecuteDBALTERCOLUMN37_2", {beginIfNone(), Sql{"ALTER TABLE dbo.BARCODES_UNIT ADD [IDN_UNITS_OPT] [varchar](36);"}})
            .uncounted("ExecuteDBALTERCOLUMN37_3", Sql{"ALTER TABLE dbo.BARCODES_UNIT ADD CONSTRAINT [FK_BARCODES_UNIT_UNITS_OPT] FOREIGN KEY "
                                                       "([IDN_UNITS_OPT]) REFERENCES [dbo].[UNITS](IDN);"})
            .finish("ExecuteDBALTERCOLUMN37_4", {commitIfOpen()})
            .failure("ExecuteDBALTERCOLUMN37_5"),

        columnGroup("50", "GOODS TNDS")
            .probe("0268", Sql{"select TNDS from dbo.GOODS where idn = '-1'", "select TNDS from GOODS where idn = '-1'"})
            .step("0269", Sql{"alter table dbo.GOODS add TNDS varchar(20);"})
            .failure("0270"),

        columnGroup("51", "GOODS VNDS")
            .probe("0271", Sql{"select VNDS from dbo.GOODS where idn = '-1'", "select VNDS from GOODS where idn = '-1'"})
            .step("0272", Sql{"alter table dbo.GOODS add VNDS decimal(17, 2);"})
            .failure("0273"),

        columnGroup("52", "GOODS TTYPE")
            .probe("0274", Sql{"select TTYPE from dbo.GOODS where idn = '-1'", "select TTYPE from GOODS where idn = '-1'"})
            .step("0275", Sql{"alter table dbo.GOODS ADD TTYPE INT NOT NULL DEFAULT 0;"})
            .failure("0276"),

        columnGroup("58", "BARCODES OPT_UNIT")
            .probe("0316", Sql{"select OPT_UNIT from dbo.BARCODES where IDN = '-1'", "select OPT_UNIT from BARCODES where IDN = '-1'"})
            .step("0317", Sql{"ALTER TABLE dbo.BARCODES ADD OPT_UNIT varchar(20);"})
            .failure("0318"),

        // A failure outside the steps ends the group silently: no failure step.
        columnGroup("65", "GOODS LAST_DATE, IDN_USER, DT")
            .probe("ExecuteDB003", Sql{"select LAST_DATE from dbo.GOODS where idn = '-1'", "select LAST_DATE from GOODS where idn = '-1'"})
            .step("ExecuteDB003_1", Sql{"ALTER TABLE [dbo].[GOODS] ADD [LAST_DATE] [datetime];"})
            .step("ExecuteDB003_2", Sql{"ALTER TABLE [dbo].[GOODS] ADD [IDN_USER] [varchar](36);"})
            .uncounted("ExecuteDB003_3", Sql{"ALTER TABLE [DBO].[GOODS] ADD CONSTRAINT [FK_GOODS_USER] FOREIGN KEY ([IDN_USER]) REFERENCES "
                                             "[DBO].[PERSONAL](IDN); "})
            .step("ExecuteDB003_4", Sql{"ALTER TABLE [dbo].[GOODS] ADD [DT] [datetime];"}),
    };
}

}  // namespace zldr::schema
