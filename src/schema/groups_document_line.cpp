/*
 * Builds the ordered list of schema groups that bring DOC_LINE and DOC_DSCRN to the shape the
 * queries expect, on SQL Server and on SQLite. A group pairs a probe, a select for the key value
 * '-1' that fails when a named table or column is absent, with the statements that create or
 * alter. Where an Sql holds two texts, the first is for SQL Server and the second for SQLite;
 * empty braces leave the SQL Server side blank. The SQLite DOC_LINE table stands first because the
 * later column groups probe and alter it. The function takes no database handle and returns
 * descriptions of the work.
 */
#include "schema/groups_document_line.h"

namespace zldr::schema {

namespace {

// The accounting side's document lines, in the embedded database: the columns the
// document commands read and write, then those the server's groups add (11d, 12, 44, 45,
// 46), at the widths group 61 leaves them.
const char* const kCreateDocLineLite = R"sql(CREATE TABLE DOC_LINE (
    TYPE varchar(50) NOT NULL,
    DATE datetime NOT NULL,
    NUMBER varchar(20) NOT NULL,
    LINENUM INTEGER NOT NULL,
    IDN varchar(36) NOT NULL CONSTRAINT FK_DOC_LINE_IDN REFERENCES GOODS(IDN),
    COUNT_PLAN decimal(15,3),
    COUNT_FACT decimal(15,3),
    PRICE_RETAIL decimal(15,2),
    PRICE_SUPPLIER decimal(15,2),
    BARCODE varchar(256),
    PRINTPRICE INTEGER DEFAULT 0,
    DOC_OWNER varchar(36),
    DOC_OWNER_NUMBER varchar(50),
    CODE_PERSONAL_INS varchar(36),
    DSCRN_PARAM INTEGER,
    SCAN_GOODS INTEGER,
    GOODS_SHOWCASE INTEGER,
    HGOODS_SHOWCASE INTEGER,
    PRICE_SHOWCASE INTEGER,
    HPRICE_SHOWCASE INTEGER,
    AUTOASSEMBL INTEGER DEFAULT 0,
    SN_STOR INTEGER NOT NULL DEFAULT 0,
    UNIT_NM varchar(50),
    COUNT_PACK decimal(15,3),
    NEW_GOODS varchar(2),
    CMT varchar(255),
    ENTER_IDN varchar(256),
    ENTER_BARCODE varchar(256),
    ENTER_ARTICUL varchar(256),
    ENTER_NAME varchar(256),
    REF_1C varchar(36),
    REF_DOC varchar(36),
    count_sale decimal(15,3),
    count_plan_sale decimal(15,3),
    dscn INTEGER NOT NULL DEFAULT 0,
    SUMPAY decimal(15,3) NOT NULL DEFAULT 0,
    PRINTPRICE_RETAIL INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PK_DOC_LINE PRIMARY KEY (TYPE, DATE, NUMBER, LINENUM)
))sql";

// The SQL Server text leaves out both keys. The primary key follows in the same create unit, after
// countHere(), and the unique constraint is added by step 0061, so the table can exist while
// either of them is absent. IDENTITY(1,1) numbers rows across the whole table, while IDN_PARAM
// counts within one DOC_TYPE and must be supplied by the insert, as it has no default. With types
// A and B, the pairs (A,1), (A,2) and (B,1) can stand together; once the unique constraint is in
// place, a second (A,1) is refused.
const char* const kCreateDocDscrn = R"sql(CREATE TABLE [dbo].[DOC_DSCRN](
    [IDN] [int] IDENTITY(1,1) NOT NULL,
    [DOC_TYPE] [varchar](100) CONSTRAINT NNDOC_DSCRN_TYPE NOT NULL,
    [IDN_PARAM] [int] CONSTRAINT NNDOC_DSCRN_PARAM NOT NULL, /* Счетчик в разрезе значения поля [DOC_TYPE]. Начинается с 1. */
    [NM] [varchar](75) NOT NULL /* название */
) ON [PRIMARY];)sql";

// SQLite has no ALTER TABLE form that adds a primary key or a unique constraint, so both must be
// written into the create; the later key statements of group 11b have a SQL Server text alone.
// AUTOINCREMENT is accepted only on a column declared exactly INTEGER PRIMARY KEY, so changing the
// type of IDN to int would make the create fail. It also keeps the number of a deleted row from
// being given out again. SQLite does not enforce the lengths: a 90-character NM is stored here but
// is too long for varchar(75) on SQL Server.
const char* const kCreateDocDscrnLite = R"sql(CREATE TABLE DOC_DSCRN (
    IDN INTEGER NOT NULL CONSTRAINT PK_DOC_DSCRN PRIMARY KEY AUTOINCREMENT,
    DOC_TYPE varchar(100) CONSTRAINT NNDOC_DSCRN_TYPE NOT NULL,
    IDN_PARAM INTEGER CONSTRAINT NNDOC_DSCRN_PARAM NOT NULL, /* Счетчик в разрезе значения поля [DOC_TYPE]. Начинается с 1. */
    NM varchar(75) NOT NULL, /* название */
    CONSTRAINT U_DOC_DSCRN UNIQUE (DOC_TYPE, IDN_PARAM)
))sql";

}  // namespace

// DOC_LINE belongs to the accounting side: an embedded table made by hand may lack the
// server's columns, so the column groups add them there too (at their final widths).
std::vector<Group> DocumentLineGroups() {
    // A probe tests that columns exist, not their type or width, so a hand-made column of another
    // width passes. The columns added as NOT NULL carry a default because a table that already has
    // rows would otherwise refuse them: old lines then read 0 in SN_STOR, dscn and
    // PRINTPRICE_RETAIL. AUTOASSEMBL is nullable, so its default acts differently on old rows: SQL
    // Server leaves them NULL, SQLite reads them as 0. A column added to a group belongs in its
    // probe, in a step with both texts and in kCreateDocLineLite; otherwise a new SQLite table
    // fails the probe. DOC_LINE gets no drop statement, unlike DOC_DSCRN.
    return {
        tableGroup("acc_DOC_LINE", "Table DOC_LINE of the accounting side")
            .sqliteOnly()
            .probe("ExecuteDBDOC_LINE", Sql{{}, "select TYPE from DOC_LINE where TYPE = '-1'"})
            .create("ExecuteDBDOC_LINE_1", Sql{{}, kCreateDocLineLite})
            .failure("ExecuteDBDOC_LINE_2"),

        // The key comes in the create's unit; the group counts as soon as the table exists.
        // The unique constraint is a step of its own that runs whatever became of the create.
        tableGroup("11b", "Table DOC_DSCRN")
            .probe("0058", Sql{"select idn from dbo.DOC_DSCRN where idn = '-1'",
                               "select idn from DOC_DSCRN where idn = '-1'"})
            .drop("0059", Sql{"DROP TABLE dbo.DOC_DSCRN;", "DROP TABLE DOC_DSCRN;"})
            .create("0060", Unit{Sql{kCreateDocDscrn, kCreateDocDscrnLite}, countHere(),
                                 Sql{"ALTER TABLE [dbo].[DOC_DSCRN] ADD CONSTRAINT [PK_DOC_DSCRN] PRIMARY KEY CLUSTERED (IDN ASC) "
                                     "ON [PRIMARY];"}})
            .uncounted("0061", Sql{"ALTER TABLE [DBO].[DOC_DSCRN] ADD CONSTRAINT [U_DOC_DSCRN] UNIQUE ([DOC_TYPE], [IDN_PARAM]);"})
            .failure("0062", "0063"),

        columnGroup("11d", "DOC_LINE columns")
            .probe("0066", Sql{"select DOC_OWNER, DOC_OWNER_NUMBER, SCAN_GOODS, GOODS_SHOWCASE, HGOODS_SHOWCASE, PRICE_SHOWCASE, "
                               "HPRICE_SHOWCASE, CODE_PERSONAL_INS, DSCRN_PARAM, AUTOASSEMBL, SN_STOR, UNIT_NM, COUNT_PACK, "
                               "new_goods, cmt, enter_idn, enter_articul, enter_BARCODE, enter_name from dbo.DOC_LINE where "
                               "type = '-1'",
                               "select DOC_OWNER, DOC_OWNER_NUMBER, SCAN_GOODS, GOODS_SHOWCASE, HGOODS_SHOWCASE, "
                               "PRICE_SHOWCASE, HPRICE_SHOWCASE, CODE_PERSONAL_INS, DSCRN_PARAM, AUTOASSEMBL, SN_STOR, "
                               "UNIT_NM, COUNT_PACK, new_goods, cmt, enter_idn, enter_articul, enter_BARCODE, enter_name "
                               "from DOC_LINE where type = '-1'"})
            .step("0067", Sql{"alter table doc_line add DOC_OWNER varchar(36);",
                              "alter table doc_line add DOC_OWNER varchar(36);"})
            .step("00671", Sql{"alter table doc_line add DOC_OWNER_NUMBER varchar(50);",
                               "alter table doc_line add DOC_OWNER_NUMBER varchar(50);"})
            .step("00672", Sql{"alter table doc_line add [CODE_PERSONAL_INS] [varchar](36);",
                               "alter table doc_line add CODE_PERSONAL_INS varchar(36);"})
            .step("00671", Sql{"alter table doc_line add [DSCRN_PARAM] [int];",
                               "alter table doc_line add DSCRN_PARAM INTEGER;"})
            .step("00672", Sql{"alter table doc_line add [SCAN_GOODS] [int];",
                               "alter table doc_line add SCAN_GOODS INTEGER;"})
            .step("00673", Sql{"alter table doc_line add [GOODS_SHOWCASE] [int];",
                               "alter table doc_line add GOODS_SHOWCASE INTEGER;"})
            .step("00674", Sql{"alter table doc_line add [HGOODS_SHOWCASE] [int];",
                               "alter table doc_line add HGOODS_SHOWCASE INTEGER;"})
            .step("00675", Sql{"alter table doc_line add [PRICE_SHOWCASE] [int];",
                               "alter table doc_line add PRICE_SHOWCASE INTEGER;"})
            .step("00676", Sql{"alter table doc_line add [HPRICE_SHOWCASE] [int];",
                               "alter table doc_line add HPRICE_SHOWCASE INTEGER;"})
            .step("0068", Sql{"alter table doc_line add [AUTOASSEMBL] [int] default 0;",
                              "alter table doc_line add AUTOASSEMBL INTEGER DEFAULT 0;"})
            .step("0069", Sql{"alter table doc_line add SN_STOR int DEFAULT 0 NOT NULL;",
                              "alter table doc_line add SN_STOR INTEGER NOT NULL DEFAULT 0;"})
            .step("0070", Sql{"alter table doc_line add UNIT_NM varchar(50);",
                              "alter table doc_line add UNIT_NM varchar(50);"})
            .step("0071", Sql{"alter table doc_line add COUNT_PACK decimal(15, 3);",
                              "alter table doc_line add COUNT_PACK decimal(15,3);"})
            .step("0072", Sql{"alter table dbo.doc_line add NEW_GOODS varchar (2);",
                              "alter table doc_line add NEW_GOODS varchar(2);"})
            .step("0073", Sql{"alter table dbo.doc_line add CMT varchar (255);",
                              "alter table doc_line add CMT varchar(255);"})
            // Group 61 widens the four ENTER_ columns on SQL Server; here they start wide.
            .step("0074", Sql{"alter table dbo.doc_line add ENTER_IDN varchar (20);",
                              "alter table doc_line add ENTER_IDN varchar(256);"})
            .step("0075", Sql{"alter table dbo.doc_line add ENTER_BARCODE varchar (25);",
                              "alter table doc_line add ENTER_BARCODE varchar(256);"})
            .step("0076", Sql{"alter table dbo.doc_line add ENTER_ARTICUL varchar (25);",
                              "alter table doc_line add ENTER_ARTICUL varchar(256);"})
            .step("0077", Sql{"alter table dbo.doc_line add ENTER_NAME varchar (150);",
                              "alter table doc_line add ENTER_NAME varchar(256);"})
            .failure("0078"),

        columnGroup("12", "DOC_LINE REF_1C, REF_DOC")
            .probe("0110", Sql{"select REF_1C, REF_DOC from dbo.DOC_LINE where type = '-1'",
                               "select REF_1C, REF_DOC from DOC_LINE where type = '-1'"})
            .step("0111", Sql{"alter table dbo.DOC_LINE add REF_1C VARCHAR (36);", "alter table DOC_LINE add REF_1C varchar(36);"})
            .step("0112", Sql{"alter table dbo.DOC_LINE add REF_DOC VARCHAR (36);", "alter table DOC_LINE add REF_DOC varchar(36);"})
            .failure("0113"),

        columnGroup("44", "DOC_LINE count_sale, count_plan_sale, dscn")
            .probe("0245", Sql{"select count_sale, count_plan_sale, dscn from dbo.DOC_LINE where type = '-1'",
                               "select count_sale, count_plan_sale, dscn from DOC_LINE where type = '-1'"})
            .step("0246", Sql{"alter table dbo.DOC_LINE add count_sale decimal (15, 3);",
                              "alter table DOC_LINE add count_sale decimal(15,3);"})
            .step("0247", Sql{"alter table dbo.DOC_LINE add count_plan_sale decimal (15, 3);",
                              "alter table DOC_LINE add count_plan_sale decimal(15,3);"})
            .step("0248", Sql{"alter table dbo.DOC_LINE add dscn int default 0 not null;",
                              "alter table DOC_LINE add dscn INTEGER NOT NULL DEFAULT 0;"})
            .failure("0249"),

        columnGroup("46", "DOC_LINE PRINTPRICE_RETAIL")
            .probe("0255", Sql{"select PRINTPRICE_RETAIL from dbo.DOC_LINE where type = '-1'",
                               "select PRINTPRICE_RETAIL from DOC_LINE where type = '-1'"})
            .step("0256", Sql{"alter table dbo.DOC_LINE add PRINTPRICE_RETAIL int default 0 not null;",
                              "alter table DOC_LINE add PRINTPRICE_RETAIL INTEGER NOT NULL DEFAULT 0;"})
            .failure("0257"),
    };
}

}  // namespace zldr::schema
