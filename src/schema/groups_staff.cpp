/*
 * Describes, as data, how the staff, warehouse, counterparty and terminal tables are brought to
 * the layout the server needs. The CREATE texts come in pairs, one for SQL Server and one for the
 * embedded SQLite database, and StaffGroups ties them to groups made of a probe, steps and a
 * failure step. Nothing runs here: the group runner executes the probe first and goes on to the
 * steps only when it does not pass. In each Sql the first text is for SQL Server and the second
 * for SQLite; an action without a text for the running engine is skipped.
 */
#include "schema/groups_staff.h"

namespace zldr::schema {

namespace {

// ---- accounting-side tables, created only in the embedded database

// The staff table the accounting side keeps; the server reads IDN, CODE and NAME and adds
// IDN_WAREHOUSE (group 57).
const char* const kCreatePersonalLite = R"sql(CREATE TABLE PERSONAL (
    IDN varchar(36) NOT NULL CONSTRAINT PK_PERSONAL PRIMARY KEY,
    CODE varchar(50),
    NAME varchar(100),
    IDN_WAREHOUSE varchar(36) CONSTRAINT FK_PERSONAL_IDN_WAREHOUSE REFERENCES WAREHOUSE(IDN)
))sql";

// Merchandisers: the staff log-in looks them up by CODE beside the staff.
const char* const kCreateMerchaLite = R"sql(CREATE TABLE MERCHA (
    IDN varchar(36) NOT NULL CONSTRAINT PK_MERCHA PRIMARY KEY,
    CODE varchar(50),
    NAME varchar(100)
))sql";

// ---- group 7

const char* const kCreatePersonalWarehouse = R"sql(CREATE TABLE [dbo].[PERSONAL_WAREHOUSE](
    [IDN] [int] IDENTITY(1,1) NOT NULL,
    [IDN_PERSONAL] [varchar](36) NOT NULL, /* код пользователя */
    [IDN_WAREHOUSE] [varchar](36) NOT NULL, /* склад-магазин товара */
    [REF_1C] [varchar](36),
    CONSTRAINT [FK_PERSONAL_WAREHOUSE_PERSONAL] FOREIGN KEY ([IDN_PERSONAL]) REFERENCES [dbo].[PERSONAL](IDN),
    CONSTRAINT [FK_PERSONAL_WAREHOUSE_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE](IDN)
);)sql";

// SQLite cannot add a primary key or unique constraint to an existing table, so both stand in the
// CREATE here, while SQL Server gets them from follow-ups 0026 and 0027. AUTOINCREMENT is accepted
// only on a column typed exactly INTEGER PRIMARY KEY, so IDN must not become int. The barcode
// column has to be here as well: step 0329 of group 60 carries no SQLite text and would not add
// it. The unique pair allows one row for a person in a warehouse, but the same person may have
// rows for several warehouses.
const char* const kCreatePersonalWarehouseLite = R"sql(CREATE TABLE PERSONAL_WAREHOUSE (
    IDN INTEGER NOT NULL CONSTRAINT PK_PERSONAL_WAREHOUSE PRIMARY KEY AUTOINCREMENT,
    IDN_PERSONAL varchar(36) NOT NULL CONSTRAINT FK_PERSONAL_WAREHOUSE_PERSONAL REFERENCES PERSONAL(IDN), /* код пользователя */
    IDN_WAREHOUSE varchar(36) NOT NULL CONSTRAINT FK_PERSONAL_WAREHOUSE_WAREHOUSE REFERENCES WAREHOUSE(IDN), /* склад-магазин товара */
    REF_1C varchar(36),
    barcode varchar(500),
    CONSTRAINT U_PERSONAL_WAREHOUSE UNIQUE (IDN_WAREHOUSE, IDN_PERSONAL)
))sql";

// ---- group 19 (the embedded form also holds the columns of groups 20 and 20a)

const char* const kCreateWarehouse = R"sql(CREATE TABLE dbo.WAREHOUSE(
    IDN varchar(36) NOT NULL,
    IDN_PARENT varchar(36),
    TTYPE int CONSTRAINT NNWAREHOUSE_TTYPE NOT NULL,
    CODE int,
    NM varchar(75) NOT NULL
);)sql";

// The primary key and the reference of the table to itself are inline because SQLite has no ALTER
// TABLE form that adds them later, as 0144 and 0145 do on SQL Server. A top-level row leaves
// IDN_PARENT null, which a foreign key accepts. An insert that omits TTYPE and BEGIN_SHELF_LIFE
// gets 1 and 180, but one that passes NULL for BEGIN_SHELF_LIFE keeps the NULL, since a default
// applies only to omitted columns. Columns read by the probes of groups 20 and 20a must stay here,
// as their steps have no SQLite text.
const char* const kCreateWarehouseLite = R"sql(CREATE TABLE WAREHOUSE (
    IDN varchar(36) NOT NULL CONSTRAINT PK_WAREHOUSE PRIMARY KEY,
    IDN_PARENT varchar(36) CONSTRAINT FK_WAREHOUSE_PARENT REFERENCES WAREHOUSE(IDN),
    TTYPE INTEGER CONSTRAINT NNWAREHOUSE_TTYPE NOT NULL DEFAULT 1,
    CODE INTEGER,
    NM varchar(75) NOT NULL,
    BEGIN_SHELF_LIFE INTEGER CONSTRAINT dfBEGIN_SHELF_LIFE DEFAULT 180,
    CODE_ACSYS varchar(36)
))sql";

// ---- group 21 (the embedded form also holds the columns of groups 39 to 42)

const char* const kCreateEnt = R"sql(CREATE TABLE dbo.ENT(
    IDN varchar(36) NOT NULL, /* Код-GUID */
    CODE int NOT NULL,
    NM varchar(75) NOT NULL,
    SNM varchar(50),
    EDRPOUINN varchar(25) NOT NULL, /* ЄДРПОУ/ІПН */
    CONSTRAINT U_ENT_EDRPOUINN UNIQUE (EDRPOUINN),
    CONSTRAINT U_ENT_CODE UNIQUE (CODE),
    CONSTRAINT PK_ENT PRIMARY KEY (IDN)
);)sql";

// CODE is a plain unique integer, not the row id, because the primary key is the text column IDN;
// SQLite therefore does not number it, and every insert must supply one. EDRPOUINN is both NOT
// NULL and unique, so an empty string can serve for one row at most and a second such insert
// fails. SQLite does not enforce the varchar lengths: a 30-character EDRPOUINN is stored whole
// here, while SQL Server refuses it for varchar(25). Keep ADDRESS through CAN_RETURN in step with
// the probes of groups 39 to 42, which only SQL Server can satisfy by their steps.
const char* const kCreateEntLite = R"sql(CREATE TABLE ENT (
    IDN varchar(36) NOT NULL CONSTRAINT PK_ENT PRIMARY KEY, /* Код-GUID */
    CODE INTEGER NOT NULL CONSTRAINT U_ENT_CODE UNIQUE,
    NM varchar(75) NOT NULL,
    SNM varchar(50),
    EDRPOUINN varchar(25) NOT NULL CONSTRAINT U_ENT_EDRPOUINN UNIQUE, /* ЄДРПОУ/ІПН */
    ADDRESS varchar(255),
    NM_BANK varchar(255),
    MFO_BANK varchar(50),
    SETL_ACC_BANK varchar(50),
    CAN_RETURN INTEGER CONSTRAINT DF_ENT_CAN_RETURN DEFAULT 0
))sql";

// ---- group 22 (the embedded form also holds SERIALNUM of group 56)

const char* const kCreateDev = R"sql(CREATE TABLE dbo.DEV(
    IDN varchar(128) NOT NULL, /* ИД устройства ТСД */
    PRF varchar(7) NOT NULL,
    MANUFACTURER [varchar](255),
    MODEL [varchar](255),
    TYPE_DEV [int],
    SOFT_VER [varchar](36),
    PERSONAL_CODE [int],
    PERSONAL_NAME [varchar](100),
    DT_IN [datetime],
    DT_OUT [datetime],
    IDN_WAREHOUSE varchar(36),
    WARDEF int default 0,
    CONSTRAINT U_DEV UNIQUE (PRF),
    CONSTRAINT PK_DEV PRIMARY KEY (IDN)
);)sql";

// The probe of group 56 reads eleven of these columns at once, so leaving out a single one makes
// it fail on SQLite, where the steps of that group have no text to add it. IDN_WAREHOUSE carries
// no foreign key, in line with group 56, which drops FK_DEV_IDN_WAREHOUSE on SQL Server.
// PERSONAL_CODE has integer affinity: a code written as '007' is stored as 7, whereas
// PERSONAL.CODE is text and keeps the zeros, so the two may differ as strings. PRF must be unique
// across all terminals, not just within a warehouse.
const char* const kCreateDevLite = R"sql(CREATE TABLE DEV (
    IDN varchar(128) NOT NULL CONSTRAINT PK_DEV PRIMARY KEY, /* ИД устройства ТСД */
    PRF varchar(7) NOT NULL CONSTRAINT U_DEV UNIQUE,
    MANUFACTURER varchar(255),
    MODEL varchar(255),
    TYPE_DEV INTEGER,
    SOFT_VER varchar(36),
    PERSONAL_CODE INTEGER,
    PERSONAL_NAME varchar(100),
    DT_IN datetime,
    DT_OUT datetime,
    IDN_WAREHOUSE varchar(36),
    WARDEF INTEGER DEFAULT 0,
    SERIALNUM varchar(500)
))sql";

// ---- group 27

const char* const kCreateWarehouseCells = R"sql(CREATE TABLE dbo.WAREHOUSE_CELLS(
    IDN varchar(36) NOT NULL, /* Код-GUID */
    CODE int NOT NULL,
    NM varchar(75) NOT NULL,
    IDN_WAREHOUSE varchar(36) NOT NULL, /* Склад */
    CONSTRAINT FK_WAREHOUSE_CELLS FOREIGN KEY (IDN_WAREHOUSE) REFERENCES dbo.WAREHOUSE(IDN),
    CONSTRAINT U_WAREHOUSE_CELLS UNIQUE (CODE),
    CONSTRAINT PK_WAREHOUSE_CELLS PRIMARY KEY (IDN)
);)sql";

// CODE is unique over the whole table, not within a warehouse: if one warehouse has a cell with
// CODE 5, inserting CODE 5 for another warehouse fails. The reference to WAREHOUSE is declared
// inline because SQLite cannot add it afterwards, and it is enforced only on connections that have
// foreign keys switched on. SQLite does not index a referencing column by itself, so follow-up
// 0175 creates that index for both engines; without it, checking for cells when a warehouse is
// deleted means scanning the table.
const char* const kCreateWarehouseCellsLite = R"sql(CREATE TABLE WAREHOUSE_CELLS (
    IDN varchar(36) NOT NULL CONSTRAINT PK_WAREHOUSE_CELLS PRIMARY KEY, /* Код-GUID */
    CODE INTEGER NOT NULL CONSTRAINT U_WAREHOUSE_CELLS UNIQUE,
    NM varchar(75) NOT NULL,
    IDN_WAREHOUSE varchar(36) NOT NULL CONSTRAINT FK_WAREHOUSE_CELLS REFERENCES WAREHOUSE(IDN) /* Склад */
))sql";

}  // namespace

// Returns a new list on each call. The runner finds a group by its id and takes the first match,
// so ids must stay unique across the schedule. On SQL Server the create of group 7 and the key of
// group 57 succeed only when WAREHOUSE already exists with its primary key, because a foreign key
// needs a unique target. SQLite accepts a reference to a table that does not exist yet, so there
// PERSONAL can be created before WAREHOUSE. The column groups likewise presuppose the table they
// alter.
std::vector<Group> StaffGroups() {
    // A probe passes when its statement runs, whether or not it returns rows; comparing with '-1'
    // merely keeps the result small while the engine still has to resolve the table and column
    // names. For group 39 on SQL Server, a missing ADDRESS makes 0214 fail, 0215 then adds the
    // column and raises the tally by one, and a later probe passes. Where a unit adds a column and
    // fills it, as in 0308, the two are separate statements because SQL Server compiles a batch as
    // a whole and would reject an UPDATE naming a column that does not exist yet.
    return {
        tableGroup("acc_PERSONAL", "Table PERSONAL of the accounting side")
            .sqliteOnly()
            .probe("ExecuteDBPERSONAL", Sql{{}, "select IDN from PERSONAL where IDN = '-1'"})
            .create("ExecuteDBPERSONAL_1", Sql{{}, kCreatePersonalLite})
            .failure("ExecuteDBPERSONAL_2"),

        tableGroup("acc_MERCHA", "Table MERCHA of the accounting side")
            .sqliteOnly()
            .probe("ExecuteDBMERCHA", Sql{{}, "select IDN from MERCHA where IDN = '-1'"})
            .create("ExecuteDBMERCHA_1", Sql{{}, kCreateMerchaLite})
            .failure("ExecuteDBMERCHA_2"),

        tableGroup("7", "Table PERSONAL_WAREHOUSE")
            .probe("0024", Sql{"select idn from dbo.PERSONAL_WAREHOUSE where idn = '-1'",
                               "select idn from PERSONAL_WAREHOUSE where idn = '-1'"})
            .drop("0025", Sql{"DROP TABLE dbo.PERSONAL_WAREHOUSE;", "DROP TABLE PERSONAL_WAREHOUSE;"})
            .create("0029", Sql{kCreatePersonalWarehouse, kCreatePersonalWarehouseLite})
            .followUp("0026", Sql{"ALTER TABLE PERSONAL_WAREHOUSE ADD CONSTRAINT [U_PERSONAL_WAREHOUSE] UNIQUE CLUSTERED "
                                  "([IDN_WAREHOUSE], [IDN_PERSONAL]);"})
            .followUp("0027", Sql{"ALTER TABLE PERSONAL_WAREHOUSE ADD CONSTRAINT [PK_PERSONAL_WAREHOUSE] PRIMARY KEY (IDN);"})
            .followUp("0028", Sql{"CREATE INDEX IFK_PERSONAL_WAREHOUSE_WAREHOUSE ON [dbo].PERSONAL_WAREHOUSE(IDN_WAREHOUSE);",
                                  "CREATE INDEX IF NOT EXISTS IFK_PERSONAL_WAREHOUSE_WAREHOUSE ON "
                                  "PERSONAL_WAREHOUSE(IDN_WAREHOUSE);"})
            .failure("0030"),

        tableGroup("19", "Table WAREHOUSE")
            .probe("0142", Sql{"select idn from dbo.WAREHOUSE where idn = '-1'",
                               "select idn from WAREHOUSE where idn = '-1'"})
            .drop("0143", Sql{"DROP TABLE dbo.WAREHOUSE;", "DROP TABLE WAREHOUSE;"})
            .create("0146", Sql{kCreateWarehouse, kCreateWarehouseLite})
            .followUp("0144", Sql{"ALTER TABLE [dbo].[WAREHOUSE] ADD CONSTRAINT [PK_WAREHOUSE] PRIMARY KEY CLUSTERED (IDN ASC) "
                                  "ON [PRIMARY];"})
            .followUp("0145", Sql{"ALTER TABLE [DBO].[WAREHOUSE] ADD CONSTRAINT [FK_WAREHOUSE_PARENT] FOREIGN KEY ([IDN_PARENT]) "
                                  "REFERENCES [WAREHOUSE](IDN);"})
            .failure("0147"),

        columnGroup("20", "WAREHOUSE IDN_PARENT, TTYPE, BEGIN_SHELF_LIFE")
            .probe("0148", Sql{"select BEGIN_SHELF_LIFE, IDN_PARENT, TTYPE from dbo.WAREHOUSE where idn = '-1'",
                               "select BEGIN_SHELF_LIFE, IDN_PARENT, TTYPE from WAREHOUSE where idn = '-1'"})
            .step("0149", Sql{"ALTER TABLE [dbo].[WAREHOUSE] add [IDN_PARENT] [varchar](36);"})
            .step("0150", Sql{"ALTER TABLE [dbo].[WAREHOUSE] add [TTYPE] [int] CONSTRAINT NNWAREHOUSE_TTYPE default 1 NOT NULL;"})
            .uncounted("0151", Sql{"ALTER TABLE [DBO].[WAREHOUSE] ADD CONSTRAINT [FK_WAREHOUSE_PARENT] FOREIGN KEY ([IDN_PARENT]) "
                                   "REFERENCES [WAREHOUSE](IDN);"})
            .step("0152", Unit{Sql{"ALTER TABLE [dbo].[WAREHOUSE] add [BEGIN_SHELF_LIFE] [int] constraint dfBEGIN_SHELF_LIFE "
                                   "default 180;"},
                               Sql{"update [dbo].[WAREHOUSE] set BEGIN_SHELF_LIFE = 180 where ttype = 1;"}})
            .failure("0152"),

        // The staff log-in matches a warehouse code of the accounting system against it.
        columnGroup("20a", "WAREHOUSE CODE_ACSYS")
            .probe("ExecuteDBCODE_ACSYS", Sql{"select CODE_ACSYS from dbo.WAREHOUSE where idn = '-1'",
                                              "select CODE_ACSYS from WAREHOUSE where idn = '-1'"})
            .step("ExecuteDBCODE_ACSYS_1", Sql{"ALTER TABLE [dbo].[WAREHOUSE] add [CODE_ACSYS] [varchar](36);"})
            .failure("ExecuteDBCODE_ACSYS_2"),

        tableGroup("21", "Table ENT")
            .probe("0153", Sql{"select idn from dbo.ENT where idn = '-1'", "select idn from ENT where idn = '-1'"})
            .drop("0154", Sql{"DROP TABLE dbo.ENT;", "DROP TABLE ENT;"})
            .create("0155", Sql{kCreateEnt, kCreateEntLite})
            .failure("0156"),

        tableGroup("22", "Table DEV, with the terminal link of DOC_HEADER")
            .probe("0157", Sql{"select idn from dbo.dev where idn = '-1'", "select idn from dev where idn = '-1'"})
            .drop("0158", Sql{"DROP TABLE dbo.dev;", "DROP TABLE dev;"})
            .create("0161", Sql{kCreateDev, kCreateDevLite})
            .followUp("0159", Sql{"ALTER TABLE dbo.DOC_HEADER ADD CONSTRAINT FK_DOC_HEADER_DEV FOREIGN KEY (IDDEV) REFERENCES "
                                  "dbo.DEV(IDN);"})
            .followUp("0160", Sql{"CREATE INDEX IFK_DOC_HEADER_DEV ON dbo.DOC_HEADER(IDDEV);",
                                  "CREATE INDEX IF NOT EXISTS IFK_DOC_HEADER_DEV ON DOC_HEADER(IDDEV);"})
            .failure("0162"),

        tableGroup("27", "Table WAREHOUSE_CELLS")
            .probe("0173", Sql{"select idn from dbo.WAREHOUSE_CELLS where idn = '-1'",
                               "select idn from WAREHOUSE_CELLS where idn = '-1'"})
            .drop("0174", Sql{"DROP TABLE dbo.WAREHOUSE_CELLS;", "DROP TABLE WAREHOUSE_CELLS;"})
            .create("0176", Sql{kCreateWarehouseCells, kCreateWarehouseCellsLite})
            .followUp("0175", Sql{"CREATE INDEX IFK_WAREHOUSE_CELLS ON dbo.WAREHOUSE_CELLS(IDN_WAREHOUSE);",
                                  "CREATE INDEX IF NOT EXISTS IFK_WAREHOUSE_CELLS ON WAREHOUSE_CELLS(IDN_WAREHOUSE);"})
            .failure("0177"),

        columnGroup("39", "ENT ADDRESS")
            .probe("0214", Sql{"select ADDRESS from dbo.ENT where idn = '-1'", "select ADDRESS from ENT where idn = '-1'"})
            .step("0215", Sql{"ALTER TABLE [dbo].[ENT] ADD [ADDRESS] [varchar](255);"})
            .failure("0216"),

        columnGroup("40", "ENT NM_BANK")
            .probe("0217", Sql{"select NM_BANK from dbo.ENT where idn = '-1'", "select NM_BANK from ENT where idn = '-1'"})
            .step("0218", Sql{"ALTER TABLE [dbo].[ENT] ADD [NM_BANK] [varchar](255);"})
            .failure("0219"),

        columnGroup("41", "ENT MFO_BANK")
            .probe("0220", Sql{"select MFO_BANK from dbo.ENT where idn = '-1'", "select MFO_BANK from ENT where idn = '-1'"})
            .step("0221", Sql{"ALTER TABLE [dbo].[ENT] ADD [MFO_BANK] [varchar](50);"})
            .failure("0222"),

        // CAN_RETURN counts once it is added; the fill of the existing rows runs in a
        // transaction of its own and does not decide the count.
        columnGroup("42", "ENT SETL_ACC_BANK, CAN_RETURN")
            .probe("0223", Sql{"select SETL_ACC_BANK, CAN_RETURN from dbo.ENT where idn = '-1'",
                               "select SETL_ACC_BANK, CAN_RETURN from ENT where idn = '-1'"})
            .step("0224", Sql{"ALTER TABLE [dbo].[ENT] ADD [SETL_ACC_BANK] [varchar](50);"})
            .uncounted("02241", Unit{Sql{"alter table [dbo].[ENT] add [CAN_RETURN] [int] CONSTRAINT [DF_ENT_CAN_RETURN] default 0;"},
                                     countHere(), beginIfNone(), Sql{"update [dbo].[ENT] set [CAN_RETURN] = 0;"},
                                     commitIfOpen()})
            .failure("0225"),

        columnGroup("56", "DEV columns")
            .probe("0307", Sql{"select SERIALNUM, WARDEF, IDN_WAREHOUSE,\rMANUFACTURER, MODEL, TYPE_DEV, SOFT_VER, PERSONAL_CODE, "
                               "PERSONAL_NAME, DT_IN, DT_OUT\rfrom dbo.DEV where IDN = '-1'",
                               "select SERIALNUM, WARDEF, IDN_WAREHOUSE,\rMANUFACTURER, MODEL, TYPE_DEV, SOFT_VER, "
                               "PERSONAL_CODE, PERSONAL_NAME, DT_IN, DT_OUT\rfrom DEV where IDN = '-1'"})
            .step("0308", Unit{Sql{"ALTER TABLE dbo.DEV ADD WARDEF int default 0;"}, Sql{"update dbo.DEV set wardef = 0;"}})
            .step("0309", Sql{"ALTER TABLE dbo.DEV ADD IDN_WAREHOUSE varchar(36);"})
            // A key of an earlier layout; usually not there, so its failure is not logged.
            .uncounted("", Sql{"ALTEr TABLE [dbo].[DEV] DROP CONSTRAINT FK_DEV_IDN_WAREHOUSE;"})
            .step("03091", Sql{"ALTER TABLE [dbo].[DEV] ADD [MANUFACTURER] [varchar](255);"})
            .step("03092", Sql{"ALTER TABLE [dbo].[DEV] ADD [MODEL] [varchar](255);"})
            .step("03093", Sql{"ALTER TABLE [dbo].[DEV] ADD [TYPE_DEV] [int];"})
            .step("03094", Sql{"ALTER TABLE [dbo].[DEV] ADD [PERSONAL_CODE] [int];"})
            .step("03095", Sql{"ALTER TABLE [dbo].[DEV] ADD [PERSONAL_NAME] [varchar](100);"})
            .step("03096", Sql{"ALTER TABLE [dbo].[DEV] ADD [DT_IN] [datetime];"})
            .step("03097", Sql{"ALTER TABLE [dbo].[DEV] ADD [DT_OUT] [datetime];"})
            .step("03098", Sql{"ALTER TABLE [dbo].[DEV] ADD [SOFT_VER] [varchar](36);"})
            .step("03099", Sql{"ALTER TABLE dbo.DEV ADD SERIALNUM varchar(500);"})
            .failure("0311"),

        // PERSONAL belongs to the accounting side: an embedded table filled by hand may lack
        // the column, so it is added there too (the key comes with it).
        columnGroup("57", "PERSONAL IDN_WAREHOUSE")
            .probe("0312", Sql{"select IDN_WAREHOUSE from dbo.PERSONAL where IDN = '-1'",
                               "select IDN_WAREHOUSE from PERSONAL where IDN = '-1'"})
            .step("0313", Sql{"ALTER TABLE dbo.PERSONAL ADD IDN_WAREHOUSE varchar(36);",
                              "ALTER TABLE PERSONAL ADD IDN_WAREHOUSE varchar(36) CONSTRAINT FK_PERSONAL_IDN_WAREHOUSE "
                              "REFERENCES WAREHOUSE(IDN);"})
            .step("0314", Sql{"alter table PERSONAL add CONSTRAINT FK_PERSONAL_IDN_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) "
                              "REFERENCES dbo.WAREHOUSE(IDN);"})
            .failure("0315"),

        columnGroup("60", "PERSONAL_WAREHOUSE barcode")
            .probe("0328", Sql{"select barcode from dbo.personal_warehouse where idn = '-1'",
                               "select barcode from personal_warehouse where idn = '-1'"})
            .step("0329", Sql{"alter table dbo.personal_warehouse add [barcode] [varchar](500); /* штрикод, QR-код с бейджика "
                              "сотрудника. Необходим для идентификации сотрудника при работе с терминалом */"})
            .failure("0330"),
    };
}

}  // namespace zldr::schema
