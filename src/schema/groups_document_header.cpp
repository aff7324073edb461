/*
 * Builds, as plain data, the groups that bring DOC_HEADER, DOC_HEADER_PAY and the document number
 * and text columns of the line and pack tables up to date; no statement is sent from here. On SQL
 * Server DOC_HEADER is expected to exist and grows group by group, while on SQLite one create
 * makes it whole. The groups share no variables, only the state of the database: the link groups
 * 35 to 38 alter columns that 11e adds, and the trial insert of 55 names columns from 45, 47 and
 * 53. A new DOC_HEADER column therefore needs both a group step and a line in the SQLite create.
 */
#include "schema/groups_document_header.h"

namespace zldr::schema {

namespace {

// DOC_HEADER as SQL Server sites have it once every group below has run: the accounting
// side's columns, then the columns in the order the groups add them. The text columns of
// the accounting side have no width of ours; 100 is enough for every value we write.
const char* const kCreateDocHeaderLite =
    "CREATE TABLE DOC_HEADER (\n"
    "TYPE varchar(100) NOT NULL,\n"
    "DATE datetime NOT NULL,\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "STATUS varchar(100),\n"
    "USERIDN varchar(36),\n"
    "DOCBARCODE varchar(100),\n"
    "PROJECT varchar(100),\n"
    "NAME varchar(100),\n"
    "AUTOASSEMBL INTEGER DEFAULT 0,\n"
    "IDN_GOODS_GROUP varchar(36) CONSTRAINT FK_DOC_HEADER_GOODS_GROUP REFERENCES GOODS_GROUP(IDN),\n"
    "DSCRN_PARAM INTEGER,\n"
    "useridn_cancelwork varchar(36),\n"
    "useridn_okwork varchar(36),\n"
    "useridn_compl varchar(36),\n"
    "useridn_assembl varchar(36),\n"
    "WAREHOUSE_OUT varchar(36) CONSTRAINT FK_DOC_HEADER_WAR_OUT REFERENCES WAREHOUSE(IDN),\n"
    "WAREHOUSE_IN varchar(36) CONSTRAINT FK_DOC_HEADER_WAR_IN REFERENCES WAREHOUSE(IDN),\n"
    "ENT_OUT varchar(36) CONSTRAINT FK_DOC_HEADER_ENT_OUT REFERENCES ENT(IDN),\n"
    "ENT_IN varchar(36) CONSTRAINT FK_DOC_HEADER_ENT_IN REFERENCES ENT(IDN),\n"
    "NEW_DOC varchar(2),\n"
    "CMT varchar(255),\n"
    "IDDEV varchar(128) CONSTRAINT FK_DOC_HEADER_DEV REFERENCES DEV(IDN),\n"
    "REF_1C varchar(36),\n"
    "TRADEPOINT varchar(128),\n"
    "DT_INWROK datetime,\n"
    "DT_ASSEMBL datetime,\n"
    "DT_FINISH datetime,\n"
    "NAME_OKWORK varchar(100),\n"
    "NAME_CANCELWORK varchar(100),\n"
    "NAME_ASSEMBL varchar(100),\n"
    "DT_OKWORK datetime,\n"
    "DT_CANCELWORK datetime,\n"
    "CAR_NUM varchar(16),\n"
    "NAME_COMPL varchar(100),\n"
    "DT_COMPL datetime,\n"
    "DSCN INTEGER NOT NULL DEFAULT 0,\n"
    "SUMPAYAVANS decimal(15,3) NOT NULL DEFAULT 0,\n"
    "NEW_GOODS INTEGER NOT NULL DEFAULT 1,\n"
    "PACK INTEGER NOT NULL DEFAULT 0,\n"
    "NUM_PACK INTEGER NOT NULL DEFAULT 0,\n"
    "PRITY INTEGER,\n"
    "ENT_NM_OUT varchar(150),\n"
    "ENT_NM_IN varchar(150),\n"
    "ADDRESS varchar(255),\n"
    "AUTHOR varchar(255),\n"
    "KIND_DELIVERY varchar(255),\n"
    "DISPOSITION_DOC varchar(255),\n"
    "ERROR_USERIDN varchar(36),\n"
    "ERROR_DATE datetime,\n"
    "ERROR_TEXT varchar(512),\n"
    "CONSTRAINT PK_DOC_HEADER PRIMARY KEY (TYPE, DATE, NUMBER));";

// NUMBER is created narrow; group 55 widens it with the document number everywhere.
const char* const kCreateDocHeaderPay =
    "CREATE TABLE dbo.DOC_HEADER_PAY(\r\n"
    "ID int IDENTITY(1,1) NOT NULL,\r\n"
    "TYPE varchar(100) NOT NULL,\r\n"
    "DATE datetime NOT NULL, -- Дата + Время Документа\r\n"
    "NUMBER varchar(11) NOT NULL,\r\n"
    "DATE_INS datetime NOT NULL,\r\n"
    "SUMPAY decimal(15, 3) DEFAULT 0 NOT NULL, -- Сумма платежа\r\n"
    "SUMAVANS decimal(15, 3) DEFAULT 0 NOT NULL, -- Сумма аванса\r\n"
    "PRZPAYAVANS int DEFAULT 0 NOT NULL,\r\n"
    "NUM_TERMINAL varchar(50),\r\n"
    "CMT varchar(75),\r\n"
    "NAME varchar(100),\r\n"
    "IDDEV varchar(128), -- ID ТСД\r\n"
    "CONSTRAINT PK_DOC_HEADER_PAY PRIMARY KEY (ID))";

// The key sits on the ID column itself because SQLite accepts AUTOINCREMENT only directly after
// INTEGER PRIMARY KEY on a column, not in a table constraint as in the SQL Server text. NUMBER has
// width 20 from the start, since the widening steps of group 55 have no SQLite text. The line
// breaks are part of the statement: each "--" remark runs to the end of its line, so without the
// break after the DATE remark the NUMBER column would be swallowed. For the same reason the
// closing bracket stands on a line of its own after the IDDEV remark.
const char* const kCreateDocHeaderPayLite =
    "CREATE TABLE DOC_HEADER_PAY(\n"
    "ID INTEGER CONSTRAINT PK_DOC_HEADER_PAY PRIMARY KEY AUTOINCREMENT,\n"
    "TYPE varchar(100) NOT NULL,\n"
    "DATE datetime NOT NULL, -- Дата + Время Документа\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "DATE_INS datetime NOT NULL,\n"
    "SUMPAY decimal(15,3) DEFAULT 0 NOT NULL, -- Сумма платежа\n"
    "SUMAVANS decimal(15,3) DEFAULT 0 NOT NULL, -- Сумма аванса\n"
    "PRZPAYAVANS INTEGER DEFAULT 0 NOT NULL,\n"
    "NUM_TERMINAL varchar(50),\n"
    "CMT varchar(75),\n"
    "NAME varchar(100),\n"
    "IDDEV varchar(128) -- ID ТСД\n"
    ");";

}  // namespace

// On SQLite the DOC_HEADER create already holds every column, width, key and index that
// the column, link and widening groups add on SQL Server: their probes find them there
// and their ALTER steps have no SQLite form.
std::vector<Group> DocumentHeaderGroups() {
    // The column probes filter on type = '-1' because only name resolution matters: no rows is a
    // success, a missing table or column an error. In 11e thirteen counted steps plus one
    // countHere() make 14, so completion is set by hand; the default would be 13. If AUTOASSEMBL
    // already exists, 0080 fails and the tally stops at 13, but the next cycle's probe finds all
    // columns and ends the group. On SQLite steps without a text count as done, so a column left
    // out of the create would stay missing unnoticed. The link groups null empty values first, as
    // '' would break the foreign key.
    return {
        tableGroup("acc_DOC_HEADER", "Accounting-side table DOC_HEADER")
            .sqliteOnly()
            .probe("ExecuteDBACC_DOC_HEADER", Sql{{}, "select number from DOC_HEADER where number = '-1'"})
            .create("ExecuteDBACC_DOC_HEADER_1", Sql{{}, kCreateDocHeaderLite})
            .followUp("ExecuteDBACC_DOC_HEADER_2",
                      Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_WAR_OUT ON DOC_HEADER(WAREHOUSE_OUT);"})
            .followUp("ExecuteDBACC_DOC_HEADER_3",
                      Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_WAR_IN ON DOC_HEADER(WAREHOUSE_IN);"})
            .followUp("ExecuteDBACC_DOC_HEADER_4",
                      Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_ENT_OUT ON DOC_HEADER(ENT_OUT);"})
            .followUp("ExecuteDBACC_DOC_HEADER_5",
                      Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_ENT_IN ON DOC_HEADER(ENT_IN);"})
            .followUp("ExecuteDBACC_DOC_HEADER_6",
                      Sql{{}, "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_DEV ON DOC_HEADER(IDDEV);"})
            .failure("ExecuteDBACC_DOC_HEADER_7"),

        columnGroup("11e", "DOC_HEADER columns")
            .probe("0079", Sql{"select AUTOASSEMBL, IDN_GOODS_GROUP, DSCRN_PARAM, useridn_cancelwork, useridn_okwork, "
                               "useridn_compl, useridn_assembl, warehouse_out, warehouse_in, ent_out, ent_in, new_doc, "
                               "cmt, iddev from dbo.DOC_HEADER where type = '-1'",
                               "select AUTOASSEMBL, IDN_GOODS_GROUP, DSCRN_PARAM, useridn_cancelwork, "
                               "useridn_okwork, useridn_compl, useridn_assembl, warehouse_out, warehouse_in, "
                               "ent_out, ent_in, new_doc, cmt, iddev from DOC_HEADER where type = '-1'"})
            .step("0080", Sql{"ALTER TABLE [dbo].[DOC_HEADER] ADD [AUTOASSEMBL] [int] default 0;"})
            // Counts once the column is there, whatever becomes of its foreign key.
            .uncounted("0081", {Sql{"ALTER TABLE [dbo].[DOC_HEADER] ADD [IDN_GOODS_GROUP] [varchar](36);"}, countHere(),
                                Sql{"ALTER TABLE [DBO].[DOC_HEADER] ADD CONSTRAINT [FK_DOC_HEADER_GOODS_GROUP] FOREIGN KEY "
                                    "([IDN_GOODS_GROUP]) REFERENCES [DBO].[GOODS_GROUP](IDN);"}})
            .step("0082", Sql{"ALTER TABLE [dbo].[DOC_HEADER] ADD [DSCRN_PARAM] [int];"})
            .step("0083", Sql{"alter table dbo.DOC_HEADER add useridn_cancelwork varchar(36);"})
            .step("0084", Sql{"alter table dbo.DOC_HEADER add useridn_okwork varchar(36);"})
            .step("0085", Sql{"alter table dbo.DOC_HEADER add useridn_compl varchar(36);"})
            .step("0086", Sql{"alter table dbo.DOC_HEADER add useridn_assembl varchar(36);"})
            .step("0087", Sql{"alter table dbo.DOC_HEADER add WAREHOUSE_OUT VARCHAR (30);"})
            .step("0088", Sql{"alter table dbo.DOC_HEADER add WAREHOUSE_IN VARCHAR (30);"})
            .step("0089", Sql{"alter table dbo.DOC_HEADER add ENT_OUT VARCHAR (30);"})
            .step("0090", Sql{"alter table dbo.DOC_HEADER add ENT_IN VARCHAR (30);"})
            .step("0091", Sql{"alter table dbo.DOC_HEADER add NEW_DOC VARCHAR (2);"})
            .step("0092", Sql{"alter table dbo.DOC_HEADER add CMT VARCHAR (255);"})
            .step("0093", Sql{"alter table dbo.DOC_HEADER add IDDEV VARCHAR (128);"})
            .completion(14)
            .failure("0094"),

        columnGroup("11f", "DOC_HEADER REF_1C and TRADEPOINT")
            .probe("0095", Sql{"select REF_1C, TRADEPOINT from dbo.DOC_HEADER where type = '-1'",
                               "select REF_1C, TRADEPOINT from DOC_HEADER where type = '-1'"})
            .step("0096", Sql{"alter table dbo.DOC_HEADER add REF_1C VARCHAR (36);"})
            .step("0097", Sql{"alter table dbo.DOC_HEADER add TRADEPOINT VARCHAR (128);"})
            .failure("0098"),

        columnGroup("14", "DOC_HEADER DT_INWROK, DT_ASSEMBL, DT_FINISH")
            .probe("0120", Sql{"select DT_INWROK, DT_ASSEMBL, DT_FINISH from dbo.DOC_HEADER where type = '-1'",
                               "select DT_INWROK, DT_ASSEMBL, DT_FINISH from DOC_HEADER where type = '-1'"})
            .step("0121", Sql{"alter table dbo.DOC_HEADER add DT_INWROK datetime;"})
            .step("0122", Sql{"alter table dbo.DOC_HEADER add DT_ASSEMBL datetime;"})
            .step("0123", Sql{"alter table dbo.DOC_HEADER add DT_FINISH datetime;"})
            .failure("0124"),

        columnGroup("15", "DOC_HEADER NAME_OKWORK and four more")
            .probe("0125", Sql{"select NAME_OKWORK, NAME_CANCELWORK, NAME_ASSEMBL, DT_OKWORK, DT_CANCELWORK from "
                               "dbo.DOC_HEADER where type = '-1'",
                               "select NAME_OKWORK, NAME_CANCELWORK, NAME_ASSEMBL, DT_OKWORK, DT_CANCELWORK "
                               "from DOC_HEADER where type = '-1'"})
            .step("0126", Sql{"alter table dbo.DOC_HEADER add NAME_OKWORK varchar(100);"})
            .step("0127", Sql{"alter table dbo.DOC_HEADER add NAME_CANCELWORK varchar(100);"})
            .step("0128", Sql{"alter table dbo.DOC_HEADER add NAME_ASSEMBL varchar(100);"})
            .step("0129", Sql{"alter table dbo.DOC_HEADER add DT_OKWORK datetime;"})
            .step("0130", Sql{"alter table dbo.DOC_HEADER add DT_CANCELWORK datetime;"})
            .failure("0131"),

        columnGroup("17", "DOC_HEADER CAR_NUM")
            .probe("0135", Sql{"select CAR_NUM from dbo.DOC_HEADER where type = '-1'",
                               "select CAR_NUM from DOC_HEADER where type = '-1'"})
            .step("0136", Sql{"alter table dbo.DOC_HEADER add CAR_NUM VARCHAR (16);"})
            .failure("0137"),

        tableGroup("23", "Table DOC_HEADER_PAY")
            .probe("0163", Sql{"select type from dbo.DOC_HEADER_PAY where type = '-1'",
                               "select type from DOC_HEADER_PAY where type = '-1'"})
            .drop("0164", Sql{"DROP TABLE dbo.DOC_HEADER_PAY;", "DROP TABLE DOC_HEADER_PAY;"})
            .create("0165", Sql{kCreateDocHeaderPay, kCreateDocHeaderPayLite})
            .failure("0166"),

        columnGroup("34", "DOC_HEADER NAME_COMPL, DT_COMPL")
            .probe("0194", Sql{"select NAME_COMPL, DT_COMPL from dbo.DOC_HEADER where type = '-1'",
                               "select NAME_COMPL, DT_COMPL from DOC_HEADER where type = '-1'"})
            .step("0195", Sql{"alter table dbo.DOC_HEADER add NAME_COMPL varchar(100);"})
            .step("0196", Sql{"alter table dbo.DOC_HEADER add DT_COMPL datetime;"})
            .failure("0197"),

        // The party links: widen the column, turn empty values into null, add the index and
        // the foreign key unless the catalog has them. Done after this one attempt.
        linkGroup("35", "DOC_HEADER WAREHOUSE_OUT link")
            .sqlServerOnly()
            .gate("0200", {openClose(Sql{"select number from dbo.DOC_HEADER where number = '-1'"}), beginIfNone()}, "0201")
            .uncounted("0198",
                       {Sql{"update DOC_HEADER set WAREHOUSE_OUT = null where WAREHOUSE_OUT = '';"}, commitIfOpen(),
                        Sql{"ALTER TABLE dbo.DOC_HEADER ALTER COLUMN WAREHOUSE_OUT varchar(36);"},
                        executeIfNoRows(Sql{"select name from sysindexes where name = 'IFK_DOC_HEADER_WAR_OUT'"},
                                        Sql{"CREATE INDEX IFK_DOC_HEADER_WAR_OUT on [dbo].[DOC_HEADER](WAREHOUSE_OUT);"}),
                        executeIfNoRows(Sql{"select name from sysobjects where name = 'FK_DOC_HEADER_WAR_OUT' and type = 'F'"},
                                        Sql{"alter table dbo.DOC_HEADER ADD CONSTRAINT FK_DOC_HEADER_WAR_OUT FOREIGN KEY "
                                            "([WAREHOUSE_OUT]) REFERENCES dbo.WAREHOUSE([IDN]);"})})
            .rollbackOnFailure("0199")
            .doneAfterAttempt()
            .failure("0200"),

        // Unlike the other three, done even when DOC_HEADER could not be read.
        linkGroup("36", "DOC_HEADER WAREHOUSE_IN link")
            .sqlServerOnly()
            .gate("0204", {openClose(Sql{"select number from dbo.DOC_HEADER where number = '-1'"}), beginIfNone()}, "0205")
            .gateErrorSetsDone()
            .uncounted("0202",
                       {Sql{"update DOC_HEADER set WAREHOUSE_IN = null where WAREHOUSE_IN = '';"}, commitIfOpen(),
                        Sql{"ALTER TABLE dbo.DOC_HEADER ALTER COLUMN WAREHOUSE_IN varchar(36);"},
                        executeIfNoRows(Sql{"select name from sysindexes where name = 'IFK_DOC_HEADER_WAR_IN'"},
                                        Sql{"CREATE INDEX IFK_DOC_HEADER_WAR_IN on [dbo].[DOC_HEADER](WAREHOUSE_IN);"}),
                        executeIfNoRows(Sql{"select name from sysobjects where name = 'FK_DOC_HEADER_WAR_IN' and type = 'F'"},
                                        Sql{"alter table dbo.DOC_HEADER ADD CONSTRAINT FK_DOC_HEADER_WAR_IN FOREIGN KEY "
                                            "([WAREHOUSE_IN]) REFERENCES dbo.WAREHOUSE([IDN]);"})})
            .rollbackOnFailure("0203")
            .doneAfterAttempt()
            .failure("0204"),

        linkGroup("37", "DOC_HEADER ENT_OUT link")
            .sqlServerOnly()
            .gate("0208", {openClose(Sql{"select number from dbo.DOC_HEADER where number = '-1'"}), beginIfNone()}, "0209")
            .uncounted("0206",
                       {Sql{"update DOC_HEADER set ENT_OUT = null where ENT_OUT = '';"}, commitIfOpen(),
                        Sql{"ALTER TABLE dbo.DOC_HEADER ALTER COLUMN ENT_OUT varchar(36);"},
                        executeIfNoRows(Sql{"select name from sysindexes where name = 'IFK_DOC_HEADER_ENT_OUT'"},
                                        Sql{"CREATE INDEX IFK_DOC_HEADER_ENT_OUT on [dbo].[DOC_HEADER](ENT_OUT);"}),
                        executeIfNoRows(Sql{"select name from sysobjects where name = 'FK_DOC_HEADER_ENT_OUT' and type = 'F'"},
                                        Sql{"alter table dbo.DOC_HEADER ADD CONSTRAINT FK_DOC_HEADER_ENT_OUT FOREIGN KEY "
                                            "([ENT_OUT]) REFERENCES dbo.ENT([IDN]);"})})
            .rollbackOnFailure("0207")
            .doneAfterAttempt()
            .failure("0208"),

        linkGroup("38", "DOC_HEADER ENT_IN link")
            .sqlServerOnly()
            .gate("0212", {openClose(Sql{"select number from dbo.DOC_HEADER where number = '-1'"}), beginIfNone()}, "0213")
            .uncounted("0210",
                       {Sql{"update DOC_HEADER set ENT_IN = null where ENT_IN = '';"}, commitIfOpen(),
                        Sql{"ALTER TABLE dbo.DOC_HEADER ALTER COLUMN ENT_IN varchar(36);"},
                        executeIfNoRows(Sql{"select name from sysindexes where name = 'IFK_DOC_HEADER_ENT_IN'"},
                                        Sql{"CREATE INDEX IFK_DOC_HEADER_ENT_IN on dbo.DOC_HEADER(ENT_IN);"}),
                        executeIfNoRows(Sql{"select name from sysobjects where name = 'FK_DOC_HEADER_ENT_IN' and type = 'F'"},
                                        Sql{"alter table dbo.DOC_HEADER ADD CONSTRAINT FK_DOC_HEADER_ENT_IN FOREIGN KEY "
                                            "([ENT_IN]) REFERENCES dbo.ENT([IDN]);"})})
            .rollbackOnFailure("0211")
            .doneAfterAttempt()
            .failure("0212"),

        columnGroup("45", "DOC_HEADER DSCN, SUMPAYAVANS, with DOC_LINE SUMPAY")
            .probe("0250", Sql{"select DSCN, SUMPAYAVANS from dbo.DOC_HEADER where type = '-1'",
                               "select DSCN, SUMPAYAVANS from DOC_HEADER where type = '-1'"})
            .step("0251", Sql{"alter table dbo.DOC_HEADER add DSCN int default 0 not null;"})
            .step("0252", Sql{"alter table dbo.DOC_HEADER add SUMPAYAVANS decimal(15, 3) DEFAULT 0 NOT NULL;"})
            .step("0253", Sql{"alter table dbo.DOC_LINE add SUMPAY decimal(15, 3) DEFAULT 0 NOT NULL;"})
            .failure("0254"),

        // Documents that exist when the column comes get 0, new ones 1.
        columnGroup("47", "DOC_HEADER NEW_GOODS")
            .probe("0258", Sql{"select NEW_GOODS from dbo.doc_header where type = '-1'",
                               "select NEW_GOODS from doc_header where type = '-1'"})
            .step("0259", Sql{"alter table dbo.doc_header add NEW_GOODS int not null default 1;"})
            .uncounted("0260", Sql{"update dbo.doc_header set NEW_GOODS = 0;"})
            .completion(1)
            .failure("0261"),

        columnGroup("53", "DOC_HEADER PACK, NUM_PACK")
            .probe("0277", Sql{"select PACK, NUM_PACK from dbo.DOC_HEADER where type = '-1'",
                               "select PACK, NUM_PACK from DOC_HEADER where type = '-1'"})
            .step("0278", Sql{"ALTER TABLE DBO.DOC_HEADER ADD PACK INT NOT NULL DEFAULT 0;"})
            .step("0279", Sql{"ALTER TABLE DBO.DOC_HEADER ADD NUM_PACK INT NOT NULL DEFAULT 0;"})
            .failure("0280"),

        columnGroup("54", "DOC_HEADER PRITY and six more")
            .probe("0281", Sql{"select PRITY, ENT_NM_OUT, ENT_NM_IN, ADDRESS, AUTHOR, KIND_DELIVERY, DISPOSITION_DOC "
                               "from dbo.DOC_HEADER where type = '-1'",
                               "select PRITY, ENT_NM_OUT, ENT_NM_IN, ADDRESS, AUTHOR, KIND_DELIVERY, "
                               "DISPOSITION_DOC from DOC_HEADER where type = '-1'"})
            .step("0282", Sql{"ALTER TABLE DBO.DOC_HEADER ADD PRITY int;"})
            .step("0283", Sql{"ALTER TABLE DBO.DOC_HEADER ADD ENT_NM_OUT varchar(150);"})
            .step("0284", Sql{"ALTER TABLE DBO.DOC_HEADER ADD ENT_NM_IN varchar(150);"})
            .step("0285", Sql{"ALTER TABLE DBO.DOC_HEADER ADD ADDRESS varchar(255);"})
            .step("0286", Sql{"ALTER TABLE DBO.DOC_HEADER ADD AUTHOR varchar(255);"})
            .step("0287", Sql{"ALTER TABLE DBO.DOC_HEADER ADD KIND_DELIVERY varchar(255);"})
            .step("0288", Sql{"ALTER TABLE DBO.DOC_HEADER ADD DISPOSITION_DOC varchar(255);"})
            .failure("0289"),

        // The trial insert fails while NUMBER is narrower than 20 (or a column it names is
        // missing); the repair drops the keys on NUMBER, widens it in every document table
        // and recreates the keys. The foreign keys of the first two steps belong to an
        // older layout of the pack tables and stay away.
        wideningGroup("55", "Document number width 20")
            .probe("0290",
                   {openClose(Sql{"select number from dbo.DOC_HEADER where number = '-1'",
                                  "select number from DOC_HEADER where number = '-1'"}),
                    Sql{"BEGIN TRANSACTION;\rdelete from dbo.DOC_HEADER where NUMBER = '01234567890123456789';\r"
                        "COMMIT TRANSACTION;"},
                    Sql{"BEGIN TRANSACTION;\rinsert into dbo.DOC_HEADER(SUMPAYAVANS, DSCN, USERIDN, DOCBARCODE, PROJECT, "
                        "TYPE, DATE, NUMBER, STATUS, NEW_GOODS, PACK, NUM_PACK) values (0, 0, '', '', '', 'ПРИХОД', "
                        "(SELECT GETDATE()), '01234567890123456789', 'НОВЫЙ', 1, 0, 0)\rROLLBACK TRANSACTION;"}})
            .uncounted("0291", Sql{"alter table dbo.DOC_LINE_PACK DROP CONSTRAINT FK_DOC_LINE_PACK_LINE;"})
            .uncounted("0292", Sql{"alter table dbo.DOC_PACK DROP CONSTRAINT FK_DOC_PACK_HEADER;"})
            .step("0293", Sql{"alter table dbo.DOC_LINE DROP CONSTRAINT PK_DOC_LINE;"})
            .step("0294", Sql{"alter table dbo.DOC_HEADER DROP CONSTRAINT PK_DOC_HEADER;"})
            .step("0295", Sql{"alter table dbo.DOC_LINE_PACK DROP CONSTRAINT U_DOC_LINE_PACK;"})
            .step("0296", Sql{"alter table dbo.DOC_PACK DROP CONSTRAINT U_DOC_PACK_NUM;"})
            .step("0297", Sql{"alter table dbo.DOC_HEADER ALTER COLUMN NUMBER varchar(20) NOT NULL;"})
            .step("0298", Sql{"alter table dbo.DOC_HEADER_PAY ALTER COLUMN NUMBER varchar(20) NOT NULL;"})
            .step("0299", Sql{"alter table dbo.DOC_LINE ALTER COLUMN NUMBER varchar(20) NOT NULL;"})
            .step("0300", Sql{"alter table dbo.DOC_LINE_PACK ALTER COLUMN NUMBER varchar(20) NOT NULL;"})
            .step("0301", Sql{"alter table dbo.DOC_PACK ALTER COLUMN NUMBER varchar(20) NOT NULL;"})
            .step("0302", Sql{"alter table dbo.DOC_PACK ADD CONSTRAINT U_DOC_PACK_NUM UNIQUE ([TYPE], [DATE], [NUMBER], [NUM]);"})
            .step("0303", Sql{"alter table dbo.DOC_LINE_PACK ADD CONSTRAINT U_DOC_LINE_PACK UNIQUE ([TYPE], [DATE], [NUMBER], "
                              "[LINENUM], [IDN_PACK]);"})
            .step("0304", Sql{"alter table dbo.DOC_LINE ADD CONSTRAINT PK_DOC_LINE PRIMARY KEY ([TYPE] ASC, [DATE] ASC, "
                              "[NUMBER] ASC, [LINENUM] ASC) ON [PRIMARY];"})
            .step("0305", Sql{"alter table dbo.DOC_HEADER ADD CONSTRAINT PK_DOC_HEADER PRIMARY KEY ([TYPE] ASC, [DATE] ASC, "
                              "[NUMBER] ASC) ON [PRIMARY];"})
            .completion(13)
            .failure("0306"),

        // No probe: runs until its five widenings succeed. Its mark also guards the bundle
        // of the first cycle.
        columnGroup("61", "DOC_LINE text widths 256, DOC_HEADER USERIDN width 36")
            .step("ExecuteDB001_1", Sql{"ALTER TABLE DBO.DOC_LINE ALTER COLUMN [BARCODE] [VARCHAR](256);"})
            .step("ExecuteDB001_2", Sql{"ALTER TABLE DBO.DOC_LINE ALTER COLUMN [ENTER_BARCODE] [VARCHAR](256);"})
            .step("ExecuteDB001_3", Sql{"ALTER TABLE DBO.DOC_LINE ALTER COLUMN [ENTER_ARTICUL] [VARCHAR](256);"})
            .step("ExecuteDB001_4", Sql{"ALTER TABLE DBO.DOC_LINE ALTER COLUMN [ENTER_IDN] [VARCHAR](256);"})
            .step("ExecuteDB001_5", Sql{"ALTER TABLE DBO.DOC_LINE ALTER COLUMN [ENTER_NAME] [VARCHAR](256);"})
            .uncounted("ExecuteDB001_7", Sql{"alter table [dbo].[DOC_HEADER] alter column [USERIDN] varchar(36);"})
            .completion(5)
            .failure("ExecuteDB001_8"),

        // Only for interface variant 777; any other variant looks SETTING up again every cycle.
        columnGroup("69", "DOC_HEADER ERROR_USERIDN, ERROR_DATE, ERROR_TEXT")
            .selfClearing()
            .gate("ExecuteDBCREATEERRORHEADER_6",
                  {requireIfRow(Sql{"SELECT iface FROM dbo.SETTING", "SELECT iface FROM SETTING"}, "iface",
                                QStringLiteral("777"))})
            .probe("ExecuteDBCREATEERRORHEADER_1",
                   Sql{"select\r ERROR_USERIDN, ERROR_DATE, ERROR_TEXT\rfrom dbo.DOC_HEADER where type = '-1'",
                       "select ERROR_USERIDN, ERROR_DATE, ERROR_TEXT from DOC_HEADER where type = '-1'"})
            .step("ExecuteDBCREATEERRORHEADER_2", Sql{"alter table [dbo].[DOC_HEADER] add [ERROR_USERIDN] [varchar](36)"})
            .step("ExecuteDBCREATEERRORHEADER_3", Sql{"alter table [dbo].[DOC_HEADER] add [ERROR_DATE] [datetime];"})
            .step("ExecuteDBCREATEERRORHEADER_4", Sql{"alter table [dbo].[DOC_HEADER] add [ERROR_TEXT] [varchar](512);"})
            .failure("ExecuteDBCREATEERRORHEADER_5"),
    };
}

}  // namespace zldr::schema
