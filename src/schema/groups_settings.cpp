#include "schema/groups_settings.h"

namespace zldr::schema {

namespace {

// ---- SETTING: group 1 creates it up to iface; groups 13, 43, 67 and 68 bring older tables
// to the same layout. On SQLite the create already has that final layout.

const char* const kCreateSetting = R"(CREATE TABLE dbo.SETTING (
	IDN integer NOT NULL,
	PRFX varchar(10),
	PART1 varchar(2),
	LENPART1_INT varchar(2),
	LENPART1_FRACT varchar(2),
	PART2 varchar(2),
	LENPART2_INT varchar(2),
	LENPART2_FRACT varchar(2),
	[V_PART] [int] default 0,
	[ZERO_PART] [int] default 1,
	[PRFUSE] [int] default 0,
	wardef int default 0,
	LOGIN_QR int,
	addressin integer default 0,
	addressout integer default 0,
	docout integer default 0,
	docoutnds integer default 0,
	IDN_ENT varchar(36),
	FTPSET integer default 0,
	FTPUSE integer default 0,
	FTPIP varchar(15),
	FTPPORT int,
	FTPLOGIN varchar(36),
	FTPPASSWD varchar(36),
	FTPDIR varchar(128),
	PRNSET integer default 0,
	PRNUSE integer default 0,
	PRNMDL varchar(128),
	PRNSD int,
	PRNECC varchar(1),
	iface int,
	CONSTRAINT PK_SETTING PRIMARY KEY (IDN)
);)";

// The index of IDN_ENT goes with the table here: on SQLite group 43 is done by its probe.
const char* const kCreateSettingLite = R"(CREATE TABLE SETTING (
	IDN integer NOT NULL,
	PRFX varchar(10),
	PART1 varchar(2),
	LENPART1_INT varchar(2),
	LENPART1_FRACT varchar(2),
	PART2 varchar(2),
	LENPART2_INT varchar(2),
	LENPART2_FRACT varchar(2),
	V_PART integer default 0,
	ZERO_PART integer default 1,
	PRFUSE integer default 0,
	wardef integer default 0,
	LOGIN_QR integer,
	addressin integer default 0,
	addressout integer default 0,
	docout integer default 0,
	docoutnds integer default 0,
	IDN_ENT varchar(36),
	FTPSET integer default 0,
	FTPUSE integer default 0,
	FTPIP varchar(255),
	FTPPORT integer,
	FTPLOGIN varchar(36),
	FTPPASSWD varchar(36),
	FTPDIR varchar(128),
	PRNSET integer default 0,
	PRNUSE integer default 0,
	PRNMDL varchar(128),
	PRNSD integer,
	PRNECC varchar(1),
	iface integer,
	USEUNITS integer,
	VER varchar(36),
	VER_TEST varchar(36),
	PIN varchar(36),
	RISK_RULE1 decimal(17,2) CONSTRAINT DF_SETTING_RISK1 default 300,
	RISK_RULE2 decimal(17,2) CONSTRAINT DF_SETTING_RISK2 default 1000,
	CONSTRAINT PK_SETTING PRIMARY KEY (IDN)
);
CREATE INDEX IF NOT EXISTS IFK_SETTING_ENT ON SETTING(IDN_ENT);)";

// ---- SETTING_BAR: weight-barcode layouts, keyed by prefix.

const char* const kCreateSettingBar = R"(CREATE TABLE [dbo].[SETTING_BAR](
	[PRFX] [varchar](10) NOT NULL,
	[PART1] [int] NOT NULL,
	[LENPART1_INT] [int] NOT NULL,
	[LENPART1_FRACT] [int] NOT NULL,
	[PART2] [int] NOT NULL,
	[LENPART2_INT] [int] NOT NULL,
	[LENPART2_FRACT] [int] NOT NULL,
	[V_PART] [int] NOT NULL,
	[ZERO_PART] [int] NOT NULL,
	[PRFUSE] [int] NOT NULL
) ON [PRIMARY];)";

// Both constraints stand inside the create because SQLite's ALTER TABLE cannot add a primary key
// or a unique constraint; on SQL Server two ALTER statements of group 2 add them. NOT NULL on PRFX
// matters here, since SQLite would otherwise allow nulls in a primary key that is not an integer.
// A prefix has one row at most, and prefixes compare as text, so '22' and '022' are different
// keys.
const char* const kCreateSettingBarLite = R"(CREATE TABLE SETTING_BAR (
	PRFX varchar(10) NOT NULL,
	PART1 integer NOT NULL,
	LENPART1_INT integer NOT NULL,
	LENPART1_FRACT integer NOT NULL,
	PART2 integer NOT NULL,
	LENPART2_INT integer NOT NULL,
	LENPART2_FRACT integer NOT NULL,
	V_PART integer NOT NULL,
	ZERO_PART integer NOT NULL,
	PRFUSE integer NOT NULL,
	CONSTRAINT PK_SETTING_BAR PRIMARY KEY (PRFX),
	CONSTRAINT USETTING_BAR UNIQUE (PRFX, PART1, LENPART1_INT, LENPART1_FRACT, PART2, LENPART2_INT, LENPART2_FRACT, V_PART, ZERO_PART, PRFUSE)
);)";

// The order here must match the value lists passed to seedSettingBar. Nine of the ten columns are
// integers, so two swapped values would be stored without an error. The row for '22' reads: PART1
// 2, LENPART1_INT 6, LENPART1_FRACT 0, PART2 1, LENPART2_INT 1, LENPART2_FRACT 3, V_PART 0,
// ZERO_PART 0, PRFUSE 1. The row for '23' differs in the two integer lengths, 5 and 2, so the four
// lengths add up to 10 in both rows.
const char* const kSettingBarColumns =
    "(PRFX, PART1, LENPART1_INT, LENPART1_FRACT, PART2, LENPART2_INT, LENPART2_FRACT, V_PART, ZERO_PART, PRFUSE)";

Sql seedSettingBar(const char* values) {
    const QString tail = QStringLiteral(" %1 values %2;").arg(QLatin1String(kSettingBarColumns), QLatin1String(values));
    return Sql{QStringLiteral("insert into [dbo].[SETTING_BAR]") + tail, QStringLiteral("insert into SETTING_BAR") + tail};
}

// ---- group 68: the declared width of SETTING.FTPIP from the system catalog.

const char* const kFtpIpWidth =
    "select schema_name(tab.schema_id) as schema_name,\r"
    "    tab.name as table_name,\r"
    "    col.column_id,\r"
    "    col.name as column_name,\r"
    "    t.name as data_type,\r"
    "    col.max_length\r"
    "from sys.tables as tab\r"
    "inner join sys.columns as col on tab.object_id = col.object_id and col.name = 'FTPIP'\r"
    "left join sys.types as t on col.user_type_id = t.user_type_id\r"
    "where tab.name = 'SETTING'";

// The same question of SQLite's declared type: the final layout answers 255.
const char* const kFtpIpWidthLite =
    "select case when lower(type) = 'varchar(255)' then 255 else 0 end as max_length "
    "from pragma_table_info('SETTING') where name = 'FTPIP'";

}  // namespace

std::vector<Group> SettingsGroups() {
    return {
        tableGroup("1", "Table SETTING")
            .probe("0001", Sql{"select idn from dbo.setting where idn = '-1'", "select idn from SETTING where idn = '-1'"})
            .drop("0002", Sql{"DROP TABLE dbo.SETTING;", "DROP TABLE SETTING;"})
            .create("0003", Sql{kCreateSetting, kCreateSettingLite})
            .failure("0004"),

        // No drop step: the seed rows go in only in the cycle that creates the table.
        tableGroup("2", "Table SETTING_BAR with two seed rows")
            .probe("0005", Sql{"select PRFX from dbo.SETTING_BAR where PRFX = '-1'",
                               "select PRFX from SETTING_BAR where PRFX = '-1'"})
            .create("0006",
                    Unit{Sql{kCreateSettingBar, kCreateSettingBarLite},
                         Sql{"ALTER TABLE [DBO].[SETTING_BAR] ADD CONSTRAINT [USETTING_BAR] UNIQUE (PRFX, PART1, LENPART1_INT, "
                             "LENPART1_FRACT, PART2, LENPART2_INT, LENPART2_FRACT, V_PART, ZERO_PART, PRFUSE);"},
                         Sql{"ALTER TABLE [dbo].[SETTING_BAR] ADD CONSTRAINT [PK_SETTING_BAR] PRIMARY KEY CLUSTERED (PRFX ASC) ON "
                             "[PRIMARY];"},
                         seedSettingBar("('22', 2, 6, 0, 1, 1, 3, 0, 0, 1)"),
                         seedSettingBar("('23', 2, 5, 0, 1, 2, 3, 0, 0, 1)")})
            .finish("0007", {commitIfOpen()})
            .failure("0007"),

        // Row 1 is inserted once, when missing; there is no probe of the usual kind.
        columnGroup("11c", "SETTING row 1")
            .step("0064", {executeIfNoRows(Sql{"select idn from dbo.setting where idn = '1'",
                                               "select idn from SETTING where idn = '1'"},
                                           Sql{"insert into dbo.setting (idn) values (1);",
                                               "insert into SETTING (idn) values (1);"}),
                           commitIfOpen()})
            .rollbackOnFailure("0065"),

        // The fill of USEUNITS needs iface and wardef: it fails on a table without them and is
        // not repeated, since the next try fails at the add.
        columnGroup("13", "SETTING USEUNITS and five more")
            .probe("0114", Sql{"select USEUNITS, LOGIN_QR, iface, wardef, addressin, addressout from dbo.SETTING where idn = '-1'",
                               "select USEUNITS, LOGIN_QR, iface, wardef, addressin, addressout from SETTING where idn = '-1'"})
            .step("0120", {Sql{"alter table dbo.SETTING add USEUNITS int;"},
                           Sql{"update dbo.setting set useunits = case when isnull(iface, '') <> '777' and isnull(wardef, 0) = 1 then 1 "
                               "else 0 end;"}})
            .step("0115", Sql{"alter table dbo.SETTING add LOGIN_QR int;"})
            .step("01151", Sql{"alter table dbo.SETTING add iface int;"})
            .step("0116", {Sql{"alter table dbo.SETTING add wardef int default 0;"}, Sql{"update dbo.SETTING set wardef = 0;"}})
            .step("0117", Sql{"alter table dbo.SETTING add addressin int default 0;"})
            .step("0118", Sql{"alter table dbo.SETTING add addressout int default 0;"})
            .failure("0119"),

        columnGroup("43", "SETTING VER and further columns")
            .probe("0226", Sql{"select VER_TEST, VER, PIN, IDN_ENT, FTPSET, FTPUSE, FTPIP, FTPLOGIN, FTPPASSWD, FTPDIR, FTPPORT, PRNMDL, "
                               "PRNSD, PRNECC, PRNSET, PRNUSE, V_PART, ZERO_PART, PRFUSE from dbo.SETTING where idn = '-1'",
                               "select VER_TEST, VER, PIN, IDN_ENT, FTPSET, FTPUSE, FTPIP, FTPLOGIN, FTPPASSWD, FTPDIR, FTPPORT, "
                               "PRNMDL, PRNSD, PRNECC, PRNSET, PRNUSE, V_PART, ZERO_PART, PRFUSE from SETTING where idn = '-1'"})
            .step("02275", Sql{"alter table [dbo].[SETTING] add [VER] [varchar](36);"})
            .step("02274", Sql{"alter table [dbo].[SETTING] add [VER_TEST] [varchar](36);"})
            .step("02273", Sql{"alter table [dbo].[SETTING] add [PIN] [varchar](36);"})
            .step("0227", Sql{"ALTER TABLE [dbo].[SETTING] ADD [IDN_ENT] [varchar](36);"})
            .uncounted("0229", Sql{"CREATE INDEX IFK_SETTING_ENT ON [dbo].[SETTING](IDN_ENT);"})
            .step("0230", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPSET integer default 0;"})
            .step("0231", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPUSE integer default 0;"})
            .step("0232", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPIP varchar(15);"})
            .step("0233", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPPORT int;"})
            .step("0234", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPLOGIN varchar(36);"})
            .step("0235", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPPASSWD varchar(36);"})
            .step("0236", Sql{"ALTER TABLE [dbo].[SETTING] ADD FTPDIR varchar(128);"})
            .step("0237", Sql{"ALTER TABLE [dbo].[SETTING] ADD PRNSET integer default 0;"})
            .step("0238", Sql{"ALTER TABLE [dbo].[SETTING] ADD PRNUSE integer default 0;"})
            .step("0239", Sql{"ALTER TABLE [dbo].[SETTING] ADD PRNMDL varchar(128);"})
            .step("02391", {Sql{"ALTER TABLE [dbo].[SETTING] ADD PRNSD int default 3;"}, Sql{"update [dbo].[SETTING] set PRNSD = 3;"}})
            .step("02392", {Sql{"ALTER TABLE [dbo].[SETTING] ADD PRNECC varchar(1);"}, Sql{"update [dbo].[SETTING] set PRNECC =  'M';"}})
            .step("0240", {Sql{"ALTER TABLE [dbo].[SETTING] ADD [ZERO_PART] [int];"}, Sql{"update [dbo].[SETTING] set ZERO_PART = 1;"}})
            .step("0241", {Sql{"ALTER TABLE [dbo].[SETTING] ADD [PRFUSE] [int];"}, Sql{"update [dbo].[SETTING] set [PRFUSE] = 0;"}})
            .step("0242", {Sql{"ALTER TABLE [dbo].[SETTING] ADD [V_PART] [int];"}, Sql{"update [dbo].[SETTING] set [V_PART] = 0;"}})
            .finish("0243", {commitIfOpen()})
            .failure("0244"),

        columnGroup("48", "SETTING docout")
            .probe("0262", Sql{"select docout from dbo.setting", "select docout from SETTING"})
            .step("0263", Sql{"alter table dbo.setting add docout int default 0 not null;"})
            .failure("0264"),

        columnGroup("49", "SETTING DOCOUTNDS")
            .probe("0265", Sql{"select DOCOUTNDS from dbo.setting", "select DOCOUTNDS from SETTING"})
            .step("0266", Sql{"alter table dbo.setting add DOCOUTNDS int default 0 not null;"})
            .failure("0267"),

        // A failure outside the steps ends the group silently: no failure step.
        columnGroup("67", "SETTING RISK_RULE1, RISK_RULE2")
            .probe("ExecuteDB006", Sql{"select [RISK_RULE1], [RISK_RULE2] from [dbo].[SETTING] where idn = '-1'",
                                       "select RISK_RULE1, RISK_RULE2 from SETTING where idn = '-1'"})
            .step("ExecuteDB006_1", Sql{"ALTER TABLE [dbo].[SETTING] ADD [RISK_RULE1] [decimal](17, 2) CONSTRAINT DF_SETTING_RISK1 default "
                                        "300, [RISK_RULE2] [decimal](17, 2) CONSTRAINT DF_SETTING_RISK2 default 1000;"})
            .step("ExecuteDB006_2", {beginIfNone(),
                                     Sql{"BEGIN TRANSACTION;\rupdate [dbo].[SETTING] set [RISK_RULE1] = 300, [RISK_RULE2] = 1000;\rCOMMIT "
                                         "TRANSACTION;"},
                                     commitIfOpen()}),

        // A look-up of the catalog instead of a probe: widen only while FTPIP is narrower.
        wideningGroup("68", "SETTING FTPIP width 255")
            .probe("ExecuteDBALTERFTPIP_2", {require(Sql{kFtpIpWidth, kFtpIpWidthLite}, "max_length", 255)})
            .onProbeError(OnProbeError::Stop)
            .keepTransactionAfterProbe()
            .step("ExecuteDBALTERFTPIP_2",
                  {beginIfNone(), Sql{"alter table SETTING alter column  [FTPIP] [varchar](255);"}, commitIfOpen()})
            .rollbackOnFailure("ExecuteDBALTERFTPIP_2")
            .failure("ExecuteDBALTERFTPIP_2"),
    };
}

}  // namespace zldr::schema
