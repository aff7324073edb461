/*
 * Describes four schema groups for packs, their document lines, serial numbers and serial number
 * storage, each with a probe, a drop, a create and failure step for SQL Server and SQLite. The
 * creates carry all their keys inline in both dialects, so no follow-up steps are needed. DOC_PACK
 * comes before DOC_LINE_PACK, which refers to it. The two texts of a table have to be changed
 * together, as must a probe that names a changed column.
 */
#include "schema/groups_packs.h"

namespace zldr::schema {

namespace {

// The document number is varchar(20) in the creates: the widening of group 55 then finds
// nothing to do here. The SQLite creates hold the layout after that widening (NUMBER NOT
// NULL everywhere); the primary key is the rowid alias, so its name is on the column.

const char* const kCreateDocPack =
    "CREATE TABLE dbo.DOC_PACK (\r\n"
    "IDN int IDENTITY(1,1) NOT NULL,\r\n"
    "TYPE varchar(100),\r\n"
    "DATE datetime,\r\n"
    "NUMBER varchar(20),\r\n"
    "NUM int NOT NULL,\r\n"
    "IDN_GOODS varchar(36) NOT NULL,\r\n"
    "DATE_INS datetime NOT NULL,\r\n"
    "BARCODE varchar(36),\r\n"
    "REC_STAT int DEFAULT 0,\r\n"
    "CMT varchar(75),\r\n"
    "NAME varchar(100),\r\n"
    "IDDEV varchar(128),\r\n"
    "REF_1C varchar(36),\r\n"
    "CONSTRAINT FK_DOC_PACK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES DBO.GOODS(IDN),\r\n"
    "CONSTRAINT FK_DOC_PACK_DEV FOREIGN KEY (IDDEV) REFERENCES dbo.DEV(IDN),\r\n"
    "CONSTRAINT U_DOC_PACK_BARCODE UNIQUE (BARCODE),\r\n"
    "CONSTRAINT U_DOC_PACK_NUM UNIQUE (TYPE, DATE, NUMBER, NUM),\r\n"
    "CONSTRAINT PK_DOC_PACK PRIMARY KEY (IDN));";

// U_DOC_PACK_NUM lets pack number 2 occur once per document. TYPE, DATE and BARCODE may be null,
// and SQLite counts nulls as distinct, so any number of packs can lack a barcode; SQL Server's
// unique constraint admits a single null barcode.
const char* const kCreateDocPackLite =
    "CREATE TABLE DOC_PACK (\n"
    "IDN INTEGER CONSTRAINT PK_DOC_PACK PRIMARY KEY AUTOINCREMENT,\n"
    "TYPE varchar(100),\n"
    "DATE datetime,\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "NUM INTEGER NOT NULL,\n"
    "IDN_GOODS varchar(36) NOT NULL,\n"
    "DATE_INS datetime NOT NULL,\n"
    "BARCODE varchar(36),\n"
    "REC_STAT INTEGER DEFAULT 0,\n"
    "CMT varchar(75),\n"
    "NAME varchar(100),\n"
    "IDDEV varchar(128),\n"
    "REF_1C varchar(36),\n"
    "CONSTRAINT FK_DOC_PACK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS(IDN),\n"
    "CONSTRAINT FK_DOC_PACK_DEV FOREIGN KEY (IDDEV) REFERENCES DEV(IDN),\n"
    "CONSTRAINT U_DOC_PACK_BARCODE UNIQUE (BARCODE),\n"
    "CONSTRAINT U_DOC_PACK_NUM UNIQUE (TYPE, DATE, NUMBER, NUM));";

const char* const kCreateDocLinePack =
    "CREATE TABLE dbo.DOC_LINE_PACK (\r\n"
    "IDN int IDENTITY(1,1) NOT NULL,\r\n"
    "TYPE varchar(100) NOT NULL,\r\n"
    "DATE datetime NOT NULL,\r\n"
    "NUMBER varchar(20) NOT NULL,\r\n"
    "LINENUM int NOT NULL,\r\n"
    "IDN_PACK int NOT NULL,\r\n"
    "IDN_GOODS varchar(36) NOT NULL,\r\n"
    "COUNT_FACT decimal(15, 3) NOT NULL,\r\n"
    "DATE_INS datetime NOT NULL,\r\n"
    "REC_STAT int DEFAULT 0,\r\n"
    "NAME varchar(100),\r\n"
    "IDDEV varchar(128),\r\n"
    "REF_1C varchar(36),\r\n"
    "CONSTRAINT FK_DOC_LINE_PACK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES DBO.GOODS(IDN),\r\n"
    "CONSTRAINT FK_DOC_LINE_PACK_PACK FOREIGN KEY (IDN_PACK) REFERENCES DBO.DOC_PACK(IDN),\r\n"
    "CONSTRAINT U_DOC_LINE_PACK UNIQUE (TYPE, DATE, NUMBER, LINENUM, IDN_PACK),\r\n"
    "CONSTRAINT FK_DOC_LINE_PACK_DEV FOREIGN KEY (IDDEV) REFERENCES dbo.DEV(IDN),\r\n"
    "CONSTRAINT PK_DOC_LINE_PACK PRIMARY KEY (IDN));";

// IDN must be declared INTEGER, not int: SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY
// KEY. The decimal type does not round here, so a COUNT_FACT of 1.2345 is kept as it is, while SQL
// Server stores 1.235.
const char* const kCreateDocLinePackLite =
    "CREATE TABLE DOC_LINE_PACK (\n"
    "IDN INTEGER CONSTRAINT PK_DOC_LINE_PACK PRIMARY KEY AUTOINCREMENT,\n"
    "TYPE varchar(100) NOT NULL,\n"
    "DATE datetime NOT NULL,\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "LINENUM INTEGER NOT NULL,\n"
    "IDN_PACK INTEGER NOT NULL,\n"
    "IDN_GOODS varchar(36) NOT NULL,\n"
    "COUNT_FACT decimal(15,3) NOT NULL,\n"
    "DATE_INS datetime NOT NULL,\n"
    "REC_STAT INTEGER DEFAULT 0,\n"
    "NAME varchar(100),\n"
    "IDDEV varchar(128),\n"
    "REF_1C varchar(36),\n"
    "CONSTRAINT FK_DOC_LINE_PACK_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS(IDN),\n"
    "CONSTRAINT FK_DOC_LINE_PACK_PACK FOREIGN KEY (IDN_PACK) REFERENCES DOC_PACK(IDN),\n"
    "CONSTRAINT U_DOC_LINE_PACK UNIQUE (TYPE, DATE, NUMBER, LINENUM, IDN_PACK),\n"
    "CONSTRAINT FK_DOC_LINE_PACK_DEV FOREIGN KEY (IDDEV) REFERENCES DEV(IDN));";

// No unique key covers the serial number, so the same SN_GOODS can appear in several documents and
// more than once for a line. RATE becomes 1 only when an insert leaves the column out; an explicit
// null stays null.
const char* const kCreateDocLineSn =
    "CREATE TABLE dbo.DOC_LINE_SN (\r\n"
    "IDN int IDENTITY(1,1) NOT NULL,\r\n"
    "TYPE varchar(100) NOT NULL,\r\n"
    "DATE datetime NOT NULL,\r\n"
    "NUMBER varchar(20) NOT NULL,\r\n"
    "LINENUM int NOT NULL,\r\n"
    "BARCODE varchar(36),\r\n"
    "RATE decimal(10, 3) DEFAULT 1,\r\n"
    "COUNT_FACT decimal(10, 3),\r\n"
    "IDN_GOODS varchar(36) NOT NULL,\r\n"
    "SN_GOODS varchar(128) NOT NULL,\r\n"
    "STORY int DEFAULT 0,\r\n"
    "ERRSTORY varchar(128),\r\n"
    "DATE_INS datetime NOT NULL,\r\n"
    "REC_STAT int DEFAULT 0,\r\n"
    "NAME varchar(100),\r\n"
    "IDDEV varchar(128),\r\n"
    "REF_1C varchar(36),\r\n"
    "CONSTRAINT FK_DOC_LINE_SN_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES DBO.GOODS(IDN),\r\n"
    "CONSTRAINT FK_DOC_LINE_SN_DEV FOREIGN KEY (IDDEV) REFERENCES dbo.DEV(IDN),\r\n"
    "CONSTRAINT PK_DOC_LINE_SN PRIMARY KEY (IDN));";

// ERRSTORY has to stay in this layout too, since the SQLite probe of group 5 selects it and would
// fail without it. The IX_DOC_LINE_SN_ indexes of the index groups name columns of this table, so
// a renamed column must be changed there as well.
const char* const kCreateDocLineSnLite =
    "CREATE TABLE DOC_LINE_SN (\n"
    "IDN INTEGER CONSTRAINT PK_DOC_LINE_SN PRIMARY KEY AUTOINCREMENT,\n"
    "TYPE varchar(100) NOT NULL,\n"
    "DATE datetime NOT NULL,\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "LINENUM INTEGER NOT NULL,\n"
    "BARCODE varchar(36),\n"
    "RATE decimal(10,3) DEFAULT 1,\n"
    "COUNT_FACT decimal(10,3),\n"
    "IDN_GOODS varchar(36) NOT NULL,\n"
    "SN_GOODS varchar(128) NOT NULL,\n"
    "STORY INTEGER DEFAULT 0,\n"
    "ERRSTORY varchar(128),\n"
    "DATE_INS datetime NOT NULL,\n"
    "REC_STAT INTEGER DEFAULT 0,\n"
    "NAME varchar(100),\n"
    "IDDEV varchar(128),\n"
    "REF_1C varchar(36),\n"
    "CONSTRAINT FK_DOC_LINE_SN_GOODS FOREIGN KEY (IDN_GOODS) REFERENCES GOODS(IDN),\n"
    "CONSTRAINT FK_DOC_LINE_SN_DEV FOREIGN KEY (IDDEV) REFERENCES DEV(IDN));";

// There are no foreign keys, so this create depends on no other table, and the database does not
// check IDN_GOODS or IDDEV. DATE_INS fills itself when left out, unlike in the other three tables,
// where an insert must supply it.
const char* const kCreateSnStor =
    "CREATE TABLE dbo.SN_STOR (\r\n"
    "IDN int IDENTITY(1,1) NOT NULL,\r\n"
    "DATE_INS datetime DEFAULT getdate() NOT NULL,\r\n"
    "TYPE varchar(100) NOT NULL,\r\n"
    "DATE datetime NOT NULL,\r\n"
    "NUMBER varchar(20) NOT NULL,\r\n"
    "IDN_GOODS varchar(36) NOT NULL,\r\n"
    "SN_GOODS varchar(128) NOT NULL,\r\n"
    "COUNT_GOODS decimal(15, 3) NOT NULL,\r\n"
    "TYPE_STOR int NOT NULL,\r\n"
    "NAME varchar(100),\r\n"
    "IDDEV varchar(128),\r\n"
    "REF_1C varchar(36),\r\n"
    "CONSTRAINT PK_SN_STOR PRIMARY KEY (IDN));";

// The default gives local time, as getdate() does, but as text to the second. With no table
// constraints after it, REF_1C ends the column list and carries the closing bracket.
const char* const kCreateSnStorLite =
    "CREATE TABLE SN_STOR (\n"
    "IDN INTEGER CONSTRAINT PK_SN_STOR PRIMARY KEY AUTOINCREMENT,\n"
    "DATE_INS datetime DEFAULT (datetime('now','localtime')) NOT NULL,\n"
    "TYPE varchar(100) NOT NULL,\n"
    "DATE datetime NOT NULL,\n"
    "NUMBER varchar(20) NOT NULL,\n"
    "IDN_GOODS varchar(36) NOT NULL,\n"
    "SN_GOODS varchar(128) NOT NULL,\n"
    "COUNT_GOODS decimal(15,3) NOT NULL,\n"
    "TYPE_STOR INTEGER NOT NULL,\n"
    "NAME varchar(100),\n"
    "IDDEV varchar(128),\n"
    "REF_1C varchar(36));";

}  // namespace

// DOC_PACK, DOC_LINE_PACK and DOC_LINE_SN refer to DEV, which a later group creates: on a
// new database their creates fail in the first cycle and succeed in the second.
std::vector<Group> PackGroups() {
    // Group 3 must stay ahead of group 4, whose SQL Server create fails without DOC_PACK.
    // Conversely, SQL Server refuses to drop DOC_PACK while the foreign key of DOC_LINE_PACK
    // points to it. No step copies rows, so a table dropped and created again starts empty.
    return {
        tableGroup("3", "Table DOC_PACK")
            .probe("0008", Sql{"select idn from dbo.DOC_PACK where idn = '-1'",
                               "select idn from DOC_PACK where idn = '-1'"})
            .drop("0009", Sql{"DROP TABLE dbo.DOC_PACK;", "DROP TABLE DOC_PACK;"})
            .create("0010", Sql{kCreateDocPack, kCreateDocPackLite})
            .failure("0011"),

        tableGroup("4", "Table DOC_LINE_PACK")
            .probe("0012", Sql{"select idn from dbo.DOC_LINE_PACK where idn = '-1'",
                               "select idn from DOC_LINE_PACK where idn = '-1'"})
            .drop("0013", Sql{"DROP TABLE dbo.DOC_LINE_PACK;", "DROP TABLE DOC_LINE_PACK;"})
            .create("0014", Sql{kCreateDocLinePack, kCreateDocLinePackLite})
            .failure("0015"),

        // Probes ERRSTORY rather than the key: a table of the layout before it counts as missing.
        tableGroup("5", "Table DOC_LINE_SN")
            .probe("0016", Sql{"select ERRSTORY from dbo.DOC_LINE_SN where idn = '-1'",
                               "select ERRSTORY from DOC_LINE_SN where idn = '-1'"})
            .drop("0017", Sql{"DROP TABLE dbo.DOC_LINE_SN;", "DROP TABLE DOC_LINE_SN;"})
            .create("0018", Sql{kCreateDocLineSn, kCreateDocLineSnLite})
            .failure("0019"),

        tableGroup("6", "Table SN_STOR")
            .probe("0020", Sql{"select idn from dbo.SN_STOR where idn = '-1'",
                               "select idn from SN_STOR where idn = '-1'"})
            .drop("0021", Sql{"DROP TABLE dbo.SN_STOR;", "DROP TABLE SN_STOR;"})
            .create("0022", Sql{kCreateSnStor, kCreateSnStorLite})
            .failure("0023"),
    };
}

}  // namespace zldr::schema
