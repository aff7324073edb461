#include "schema/groups_shelf_life.h"

namespace zldr::schema {

namespace {

// ---- GOODS_LIFE: markdown rules; its keys follow as steps of their own.

const char* const kCreateGoodsLife = R"(CREATE TABLE [dbo].[GOODS_LIFE](
	[IDN] [varchar](36) NOT NULL,
	[IDN_GOODS_GROUP] [varchar](36) NULL,
	[IDN_GOODS] [varchar](36) NULL,
	[DISCNT_PRCNT] [decimal](17, 2) NOT NULL, -- Процент скидки
	[CNT_DD] [int] NOT NULL, -- Количество дней
	[REF_1C] [varchar](36) NULL
) ON [PRIMARY];)";

// The two column remarks start with "--" and run to the end of their line, so the line breaks
// belong to the statement: on a single line the rest of the table would become a comment. IDN
// needs its NOT NULL, as SQLite otherwise accepts NULL in a primary key that is not INTEGER. For
// U_GOODS_LIFE SQLite treats NULLs as different: the values (G1, NULL, 10, 5) can be stored twice,
// while the same key on SQL Server refuses the second row. SQLite does not round to the declared
// scale either, so a discount of 12.345 is not cut to two decimals.
const char* const kCreateGoodsLifeLite = R"(CREATE TABLE GOODS_LIFE (
	IDN varchar(36) NOT NULL PRIMARY KEY,
	IDN_GOODS_GROUP varchar(36),
	IDN_GOODS varchar(36),
	DISCNT_PRCNT decimal(17,2) NOT NULL, -- Процент скидки
	CNT_DD INTEGER NOT NULL, -- Количество дней
	REF_1C varchar(36),
	CONSTRAINT U_GOODS_LIFE UNIQUE (IDN_GOODS_GROUP, IDN_GOODS, DISCNT_PRCNT, CNT_DD),
	CONSTRAINT FK_GOODS_LIFE_GOODS_GROUP FOREIGN KEY (IDN_GOODS_GROUP) REFERENCES GOODS_GROUP (IDN),
	CONSTRAINT FK_GOODS_LIFE_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN)
);)";

// ---- GOODS_SHELF_LIFE: LAST_DATE_PRINT comes from group 30 on SQL Server.

const char* const kCreateGoodsShelfLife = R"(CREATE TABLE [dbo].[GOODS_SHELF_LIFE](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	[IDN_GOODS] [varchar](36) NULL,
	[LAST_DATE] [datetime] NULL, -- конечная дата годности
	[IDN_USER] [varchar](36) NULL,
	[DT] [datetime] NULL,
	[IDN_USER_PRINT] [varchar](36) NULL,
	[DT_PRINT] [datetime] NULL,
	[COUNT_PRINT] [int] NULL,
	[WEIGHT_PRINT] [decimal](17, 3) NULL,
	[PRICECHECK] [int] NULL
) ON [PRIMARY];)";

// AUTOINCREMENT requires the exact type INTEGER and does not hand out a number again after a
// delete, so an archive entry cannot come to point at a later record. U_GOODS_SHELF_LIFE allows
// one row per warehouse and goods: a second date for W1 and G1 must update the row, which sets off
// the archive trigger, since an insert is refused. Rows with NULL in either column escape this key
// on SQLite. LAST_DATE_PRINT has to be here, because the probe of group 30 selects it and the
// ALTER step that adds it has no SQLite text.
const char* const kCreateGoodsShelfLifeLite = R"(CREATE TABLE GOODS_SHELF_LIFE (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_WAREHOUSE varchar(36),
	IDN_GOODS varchar(36),
	LAST_DATE datetime, -- конечная дата годности
	IDN_USER varchar(36),
	DT datetime,
	IDN_USER_PRINT varchar(36),
	DT_PRINT datetime,
	COUNT_PRINT INTEGER,
	WEIGHT_PRINT decimal(17,3),
	PRICECHECK INTEGER,
	LAST_DATE_PRINT datetime,
	CONSTRAINT U_GOODS_SHELF_LIFE UNIQUE (IDN_WAREHOUSE, IDN_GOODS),
	CONSTRAINT FK_GOODS_SHELF_LIFE_USER_PRINT FOREIGN KEY (IDN_USER_PRINT) REFERENCES PERSONAL (IDN),
	CONSTRAINT FK_GOODS_SHELF_LIFE_USER FOREIGN KEY (IDN_USER) REFERENCES PERSONAL (IDN),
	CONSTRAINT FK_GOODS_SHELF_LIFE_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_SHELF_LIFE_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN)
);)";

// ---- GOODS_SHELF_LIFE_ARCH and the trigger that fills it

const char* const kCreateGoodsShelfLifeArch = R"(CREATE TABLE [dbo].[GOODS_SHELF_LIFE_ARCH](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_GOODS_SHELF_LIFE] [int] NOT NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	[IDN_GOODS] [varchar](36) NULL,
	[LAST_DATE] [datetime] NULL, -- конечная дата годности
	[IDN_USER] [varchar](36) NULL,
	[DT] [datetime] NULL,
	[IDN_USER_PRINT] [varchar](36) NULL,
	[DT_PRINT] [datetime] NULL,
	[COUNT_PRINT] [int] NULL,
	[WEIGHT_PRINT] [decimal](17, 3) NULL,
	[PRICECHECK] [int] NULL
) ON [PRIMARY];)";

// One record can have many archive rows, so IDN_GOODS_SHELF_LIFE has a foreign key but no unique
// key. If record 7 moves its LAST_DATE from day 10 to day 12, the trigger adds a row with 7 and
// day 10; if just COUNT_PRINT goes from 3 to 4 between two known equal dates, it adds none. A
// comparison with NULL is not true, hence the trigger's separate IS NULL tests, and an update from
// NULL to NULL is archived too. A column added here stays NULL until both column lists of the
// trigger name it. LAST_DATE_PRINT is not archived.
const char* const kCreateGoodsShelfLifeArchLite = R"(CREATE TABLE GOODS_SHELF_LIFE_ARCH (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_GOODS_SHELF_LIFE INTEGER NOT NULL,
	IDN_WAREHOUSE varchar(36),
	IDN_GOODS varchar(36),
	LAST_DATE datetime, -- конечная дата годности
	IDN_USER varchar(36),
	DT datetime,
	IDN_USER_PRINT varchar(36),
	DT_PRINT datetime,
	COUNT_PRINT INTEGER,
	WEIGHT_PRINT decimal(17,3),
	PRICECHECK INTEGER,
	CONSTRAINT FK_GOODS_SHELF_LIFE_LIFE FOREIGN KEY (IDN_GOODS_SHELF_LIFE) REFERENCES GOODS_SHELF_LIFE (IDN)
);)";

// First form: every update archives the record's earlier state.
const char* const kTriggerFirstForm = R"(CREATE OR ALTER TRIGGER [dbo].[TR_GOODS_SHELF_LIFE_u] ON [dbo].[GOODS_SHELF_LIFE]
AFTER UPDATE AS SET NOCOUNT ON;
INSERT INTO [dbo].[GOODS_SHELF_LIFE_ARCH] ([IDN_GOODS_SHELF_LIFE], [IDN_WAREHOUSE], [IDN_GOODS], [LAST_DATE], [IDN_USER], [DT],
	[IDN_USER_PRINT], [DT_PRINT], [COUNT_PRINT], [WEIGHT_PRINT], [PRICECHECK])
SELECT d.[IDN], d.[IDN_WAREHOUSE], d.[IDN_GOODS], d.[LAST_DATE], d.[IDN_USER], d.[DT],
	d.[IDN_USER_PRINT], d.[DT_PRINT], d.[COUNT_PRINT], d.[WEIGHT_PRINT], d.[PRICECHECK]
FROM deleted d;)";

// Current form: only an update that changes or clears the last day is archived. Each record
// is compared with its own state after the update, so a statement that updates several
// records archives each of them correctly.
const char* const kTriggerCurrentForm = R"(CREATE OR ALTER TRIGGER [dbo].[TR_GOODS_SHELF_LIFE_u] ON [dbo].[GOODS_SHELF_LIFE]
AFTER UPDATE AS SET NOCOUNT ON;
INSERT INTO [dbo].[GOODS_SHELF_LIFE_ARCH] ([IDN_GOODS_SHELF_LIFE], [IDN_WAREHOUSE], [IDN_GOODS], [LAST_DATE], [IDN_USER], [DT],
	[IDN_USER_PRINT], [DT_PRINT], [COUNT_PRINT], [WEIGHT_PRINT], [PRICECHECK])
SELECT d.[IDN], d.[IDN_WAREHOUSE], d.[IDN_GOODS], d.[LAST_DATE], d.[IDN_USER], d.[DT],
	d.[IDN_USER_PRINT], d.[DT_PRINT], d.[COUNT_PRINT], d.[WEIGHT_PRINT], d.[PRICECHECK]
FROM deleted d LEFT JOIN inserted i ON i.[IDN] = d.[IDN]
WHERE d.[LAST_DATE] IS NULL OR i.[LAST_DATE] IS NULL OR d.[LAST_DATE] <> i.[LAST_DATE];)";

// SQLite gets the current form right away: its tables are created in their final layout.
const char* const kTriggerLite = R"(DROP TRIGGER IF EXISTS TR_GOODS_SHELF_LIFE_u;
CREATE TRIGGER TR_GOODS_SHELF_LIFE_u AFTER UPDATE ON GOODS_SHELF_LIFE FOR EACH ROW
WHEN OLD.LAST_DATE IS NULL OR NEW.LAST_DATE IS NULL OR OLD.LAST_DATE <> NEW.LAST_DATE
BEGIN
	INSERT INTO GOODS_SHELF_LIFE_ARCH (IDN_GOODS_SHELF_LIFE, IDN_WAREHOUSE, IDN_GOODS, LAST_DATE, IDN_USER, DT,
		IDN_USER_PRINT, DT_PRINT, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK)
	VALUES (OLD.IDN, OLD.IDN_WAREHOUSE, OLD.IDN_GOODS, OLD.LAST_DATE, OLD.IDN_USER, OLD.DT,
		OLD.IDN_USER_PRINT, OLD.DT_PRINT, OLD.COUNT_PRINT, OLD.WEIGHT_PRINT, OLD.PRICECHECK);
END;)";

// ---- GOODS_SHELF_LIFE_USER

const char* const kCreateGoodsShelfLifeUser = R"(CREATE TABLE [dbo].[GOODS_SHELF_LIFE_USER](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	[IDN_USER] [varchar](36) NULL,
	[IDN_GOODS] [varchar](36) NULL,
	[LAST_DATE] [datetime] NULL,
	[DT_BEGIN] [datetime] NULL,
	[DT_END] [datetime] NULL,
	[DT_PRINT] [datetime] NULL,
	[COUNT_PRINT] [int] NULL,
	[WEIGHT_PRINT] [decimal](17, 3) NULL,
	[PRICECHECK] [int] NULL,
	[PRINT_FROM_1C] [int] NULL
) ON [PRIMARY];)";

// The unique key joins user, goods and print time, so one user can have many rows for the same
// goods. Prints of G1 by U1 at 09:00 and 09:05 are two rows, but a second row for 09:00 is refused
// even with another warehouse, as IDN_WAREHOUSE is not in the key. SQLite has no date type and
// compares DT_PRINT as stored: the same moment written in two text formats counts as two values.
// Rows with a NULL DT_PRINT can repeat here, whereas SQL Server takes one per user and goods.
// LAST_DATE and PRINT_FROM_1C satisfy the probe of group 33.
const char* const kCreateGoodsShelfLifeUserLite = R"(CREATE TABLE GOODS_SHELF_LIFE_USER (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	IDN_WAREHOUSE varchar(36),
	IDN_USER varchar(36),
	IDN_GOODS varchar(36),
	LAST_DATE datetime,
	DT_BEGIN datetime,
	DT_END datetime,
	DT_PRINT datetime,
	COUNT_PRINT INTEGER,
	WEIGHT_PRINT decimal(17,3),
	PRICECHECK INTEGER,
	PRINT_FROM_1C INTEGER,
	CONSTRAINT U_GOODS_SHELF_LIFE_USER_ UNIQUE (IDN_USER, IDN_GOODS, DT_PRINT),
	CONSTRAINT FK_GOODS_SHELF_LIFE_USER_USER FOREIGN KEY (IDN_USER) REFERENCES PERSONAL (IDN),
	CONSTRAINT FK_GOODS_SHELF_LIFE_USER_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS (IDN),
	CONSTRAINT FK_GOODS_SHELF_LIFE_USER_WAREHOUSE FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN)
);)";

// ---- GOODS_CHECK_LIFE: the key's name has a blank after the underscore.

const char* const kCreateGoodsCheckLife = R"(CREATE TABLE [dbo].[GOODS_CHECK_LIFE](
	[IDN] [int] IDENTITY(1,1) NOT NULL,
	[TTYPE] [int] NULL, -- код ТИП ВЫБОРКИ
	[DD_LIFE] [int] NULL,
	[IDN_WAREHOUSE] [varchar](36) NULL,
	[IDN_GOODS_GROUP] [varchar](36) NULL,
	[IDN_PERSONAL] [varchar](36) NULL,
	[IDDEV] [varchar](128) NULL,
	[DT] [datetime] NULL,
	CONSTRAINT [FK_GOODS_CHECK_LIFE_WAR] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [dbo].[WAREHOUSE] ([IDN]),
	CONSTRAINT [FK_GOODS_CHECK_LIFE_GROUP] FOREIGN KEY ([IDN_GOODS_GROUP]) REFERENCES [dbo].[GOODS_GROUP] ([IDN]),
	CONSTRAINT [FK_GOODS_CHECK_LIFE_PERSONAL] FOREIGN KEY ([IDN_PERSONAL]) REFERENCES [dbo].[PERSONAL] ([IDN]),
	CONSTRAINT [FK_GOODS_CHECK_LIFE_DEV] FOREIGN KEY ([IDDEV]) REFERENCES [dbo].[DEV] ([IDN])
) ON [PRIMARY];)";

// Apart from IDN there is no unique key, so two rows with the same TTYPE, warehouse, group, person
// and device are both accepted. The four references can be NULL, and a NULL is not checked against
// the other table; a row may therefore name a warehouse and leave the device open. IDDEV is 128
// characters wide, like the key of DEV, and not 36 like the other references. SQLite does not look
// for the referenced tables when it creates this one, while on SQL Server the CREATE TABLE fails
// without them. SQLite checks the keys on writing only while its foreign_keys setting is on.
const char* const kCreateGoodsCheckLifeLite = R"(CREATE TABLE GOODS_CHECK_LIFE (
	IDN INTEGER PRIMARY KEY AUTOINCREMENT,
	TTYPE INTEGER, -- код ТИП ВЫБОРКИ
	DD_LIFE INTEGER,
	IDN_WAREHOUSE varchar(36),
	IDN_GOODS_GROUP varchar(36),
	IDN_PERSONAL varchar(36),
	IDDEV varchar(128),
	DT datetime,
	CONSTRAINT FK_GOODS_CHECK_LIFE_WAR FOREIGN KEY (IDN_WAREHOUSE) REFERENCES WAREHOUSE (IDN),
	CONSTRAINT FK_GOODS_CHECK_LIFE_GROUP FOREIGN KEY (IDN_GOODS_GROUP) REFERENCES GOODS_GROUP (IDN),
	CONSTRAINT FK_GOODS_CHECK_LIFE_PERSONAL FOREIGN KEY (IDN_PERSONAL) REFERENCES PERSONAL (IDN),
	CONSTRAINT FK_GOODS_CHECK_LIFE_DEV FOREIGN KEY (IDDEV) REFERENCES DEV (IDN)
);)";

}  // namespace

// On SQLite each table is created in its final layout with its keys inline, so the key and
// column steps have no SQLite form and the column groups are marked done by their probes.
std::vector<Group> ShelfLifeGroups() {
    return {
        // Create and key count one each, as do the three keys after them.
        tableGroup("11a", "Table GOODS_LIFE")
            .probe("0050", Sql{"select idn from dbo.GOODS_LIFE where idn = '-1'",
                               "select idn from GOODS_LIFE where idn = '-1'"})
            .drop("0051", Sql{"DROP TABLE dbo.GOODS_LIFE;", "DROP TABLE GOODS_LIFE;"})
            .uncounted("0052", {Sql{kCreateGoodsLife, kCreateGoodsLifeLite}, countHere(),
                                Sql{"ALTER TABLE [DBO].[GOODS_LIFE] ADD CONSTRAINT [PK_GOODS_LIFE] PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"}, countHere()})
            .step("0053", Sql{"ALTER TABLE [DBO].[GOODS_LIFE] ADD CONSTRAINT [FK_GOODS_LIFE_GOODS_GROUP] FOREIGN KEY ([IDN_GOODS_GROUP]) REFERENCES [DBO].[GOODS_GROUP](IDN);"})
            .step("0054", Sql{"ALTER TABLE [DBO].[GOODS_LIFE] ADD CONSTRAINT [FK_GOODS_LIFE_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [DBO].[GOODS](IDN);"})
            .step("0055", Sql{"ALTER TABLE [DBO].[GOODS_LIFE] ADD CONSTRAINT [U_GOODS_LIFE] UNIQUE ([IDN_GOODS_GROUP], [IDN_GOODS], [DISCNT_PRCNT], [CNT_DD]);"})
            .completion(5)
            .failure("0056", "0057"),

        tableGroup("28", "Table GOODS_SHELF_LIFE")
            .probe("0178", Sql{"select idn from dbo.GOODS_SHELF_LIFE where idn = '-1'",
                               "select idn from GOODS_SHELF_LIFE where idn = '-1'"})
            .drop("0179", Sql{"DROP TABLE dbo.GOODS_SHELF_LIFE;", "DROP TABLE GOODS_SHELF_LIFE;"})
            .create("0185", Sql{kCreateGoodsShelfLife, kCreateGoodsShelfLifeLite})
            .followUp("0180", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [PK_GOODS_SHELF_LIFE] PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"})
            .followUp("0348", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_USER_PRINT] FOREIGN KEY ([IDN_USER_PRINT]) REFERENCES [DBO].[PERSONAL](IDN);"})
            .followUp("0181", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_USER] FOREIGN KEY ([IDN_USER]) REFERENCES [DBO].[PERSONAL](IDN);"})
            .followUp("0182", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [DBO].[GOODS](IDN);"})
            .followUp("0183", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [DBO].[WAREHOUSE](IDN);"})
            .followUp("0184", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE] ADD CONSTRAINT [U_GOODS_SHELF_LIFE] UNIQUE ([IDN_WAREHOUSE], [IDN_GOODS]);"})
            .failure("0186"),

        tableGroup("29", "Table GOODS_SHELF_LIFE_ARCH with its trigger")
            .probe("0187", Sql{"select idn from dbo.GOODS_SHELF_LIFE_ARCH where idn = '-1'",
                               "select idn from GOODS_SHELF_LIFE_ARCH where idn = '-1'"})
            .drop("0188", Sql{"DROP TABLE dbo.GOODS_SHELF_LIFE_ARCH;", "DROP TABLE GOODS_SHELF_LIFE_ARCH;"})
            .create("0192", Sql{kCreateGoodsShelfLifeArch, kCreateGoodsShelfLifeArchLite})
            .followUp("0189", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_ARCH] ADD CONSTRAINT [PK_GOODS_SHELF_LIFE_ARCH] PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"})
            .followUp("0190", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_ARCH] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_LIFE] FOREIGN KEY ([IDN_GOODS_SHELF_LIFE]) REFERENCES [DBO].[GOODS_SHELF_LIFE](IDN);"})
            .followUp("0191", Sql{kTriggerFirstForm, kTriggerLite})
            .failure("0193"),

        columnGroup("30", "GOODS_SHELF_LIFE print columns")
            .probe("01931", Sql{"select LAST_DATE_PRINT, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK from dbo.GOODS_SHELF_LIFE where COUNT_PRINT = '-1'",
                                "select LAST_DATE_PRINT, COUNT_PRINT, WEIGHT_PRINT, PRICECHECK from GOODS_SHELF_LIFE where COUNT_PRINT = '-1'"})
            .step("01932", Sql{"alter table dbo.GOODS_SHELF_LIFE add LAST_DATE_PRINT datetime;"})
            .step("019321", Sql{"alter table dbo.GOODS_SHELF_LIFE add COUNT_PRINT int;"})
            .step("01933", Sql{"alter table dbo.GOODS_SHELF_LIFE add WEIGHT_PRINT decimal(17, 3);"})
            .step("01934", Sql{"alter table dbo.GOODS_SHELF_LIFE add [PRICECHECK] [int];"})
            .failure("01935"),

        // Its probe step shares the name "01935" with the failure step of group 30.
        columnGroup("31", "GOODS_SHELF_LIFE_ARCH print columns, trigger renewed")
            .probe("01935", Sql{"select COUNT_PRINT, WEIGHT_PRINT, PRICECHECK from dbo.GOODS_SHELF_LIFE_ARCH where COUNT_PRINT = '-1'",
                                "select COUNT_PRINT, WEIGHT_PRINT, PRICECHECK from GOODS_SHELF_LIFE_ARCH where COUNT_PRINT = '-1'"})
            .step("01936", Sql{"alter table dbo.GOODS_SHELF_LIFE_ARCH add COUNT_PRINT int;"})
            .step("01937", Sql{"alter table dbo.GOODS_SHELF_LIFE_ARCH add WEIGHT_PRINT decimal(17, 3);"})
            .step("01938", Sql{"alter table dbo.GOODS_SHELF_LIFE_ARCH add [PRICECHECK] [int];"})
            .uncounted("01939", Sql{kTriggerCurrentForm, kTriggerLite})
            .failure("01940"),

        // No drop step; done after this one attempt, whatever became of its steps.
        tableGroup("32", "Table GOODS_SHELF_LIFE_USER")
            .probe("019111", Sql{"select IDN from dbo.GOODS_SHELF_LIFE_USER where COUNT_PRINT = '-1'",
                                 "select IDN from GOODS_SHELF_LIFE_USER where COUNT_PRINT = '-1'"})
            .uncounted("019112", {Sql{kCreateGoodsShelfLifeUser, kCreateGoodsShelfLifeUserLite},
                                  Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_USER] ADD CONSTRAINT [PK_GOODS_SHELF_LIFE_USER]\r PRIMARY KEY CLUSTERED ([IDN] ASC) ON [PRIMARY];"}})
            .uncounted("0348", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_USER] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_USER_USER] FOREIGN KEY ([IDN_USER]) REFERENCES [DBO].[PERSONAL](IDN);"})
            .uncounted("019113", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_USER] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_USER_GOODS] FOREIGN KEY ([IDN_GOODS]) REFERENCES [DBO].[GOODS](IDN);"})
            .uncounted("019114", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_USER] ADD CONSTRAINT [FK_GOODS_SHELF_LIFE_USER_WAREHOUSE] FOREIGN KEY ([IDN_WAREHOUSE]) REFERENCES [DBO].[WAREHOUSE](IDN);"})
            .uncounted("019115", Sql{"ALTER TABLE [DBO].[GOODS_SHELF_LIFE_USER] ADD CONSTRAINT [U_GOODS_SHELF_LIFE_USER_] UNIQUE ([IDN_USER], [IDN_GOODS], [DT_PRINT]);"})
            .doneAfterAttempt()
            .failure("019116", "019117"),

        // Both steps are named "1002".
        columnGroup("33", "GOODS_SHELF_LIFE_USER LAST_DATE, PRINT_FROM_1C")
            .probe("1001", Sql{"select LAST_DATE, PRINT_FROM_1C from dbo.GOODS_SHELF_LIFE_USER where COUNT_PRINT = '-1'",
                               "select LAST_DATE, PRINT_FROM_1C from GOODS_SHELF_LIFE_USER where COUNT_PRINT = '-1'"})
            .step("1002", Sql{"alter table dbo.GOODS_SHELF_LIFE_USER add LAST_DATE datetime;"})
            .step("1002", Sql{"alter table dbo.GOODS_SHELF_LIFE_USER add PRINT_FROM_1C [int];"})
            .failure("1003"),

        tableGroup("66", "Table GOODS_CHECK_LIFE")
            .probe("ExecuteDBCREATEGOODS_CHECK_LIFE", Sql{"select idn from dbo.GOODS_CHECK_LIFE where idn = '-1'",
                                                          "select idn from GOODS_CHECK_LIFE where idn = '-1'"})
            .drop("ExecuteDBCREATEGOODS_CHECK_LIFE_1", Sql{"DROP TABLE dbo.GOODS_CHECK_LIFE;", "DROP TABLE GOODS_CHECK_LIFE;"})
            .create("ExecuteDBCREATEGOODS_CHECK_LIFE_2",
                    {Sql{kCreateGoodsCheckLife, kCreateGoodsCheckLifeLite},
                     Sql{"ALTER TABLE [dbo].[GOODS_CHECK_LIFE] ADD CONSTRAINT [PK_ GOODS_CHECK_LIFE] PRIMARY KEY CLUSTERED (IDN ASC) ON [PRIMARY];"}})
            .failure("ExecuteDBCREATEGOODS_CHECK_LIFE_3", "ExecuteDBCREATEGOODS_CHECK_LIFE_4"),
    };
}

}  // namespace zldr::schema
