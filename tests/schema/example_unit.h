/*
 * Supplies a small schedule for tests of the schema runner: group E1 makes a table with an index,
 * and group E2 makes sure of one more column in it. Each statement has a SQL Server and a SQLite
 * form.
 */
#pragma once
// A tiny unit in the form the table families use: one table group and one column group.

#include "schema/schedule.h"

namespace zldr::schema::example {

// The two forms differ in substance: the SQLite table is created with NOTE, so E2 has nothing to
// add there, while on SQL Server the table starts without it and E2 alters it.
inline std::vector<Group> ExampleGroups() {
    return {
        tableGroup("E1", "Table EXAMPLE_ITEM")
            .probe("9001", ms("select idn from dbo.EXAMPLE_ITEM where idn = '-1'")
                               .lite("select idn from EXAMPLE_ITEM where idn = '-1'"))
            .drop("9002", ms("DROP TABLE dbo.EXAMPLE_ITEM;").lite("DROP TABLE EXAMPLE_ITEM;"))
            .create("9004", ms("CREATE TABLE dbo.EXAMPLE_ITEM (\r\tIDN varchar(36) NOT NULL,\r\tNM varchar(75) NOT NULL,\r"
                               " CONSTRAINT PK_EXAMPLE_ITEM PRIMARY KEY (IDN)\r);")
                                .lite("CREATE TABLE EXAMPLE_ITEM (IDN varchar(36) NOT NULL PRIMARY KEY, "
                                      "NM varchar(75) NOT NULL, NOTE varchar(255))"))
            .followUp("9003", ms("CREATE INDEX IEXAMPLE_ITEM_NM ON dbo.EXAMPLE_ITEM(NM);")
                                  .lite("CREATE INDEX IEXAMPLE_ITEM_NM ON EXAMPLE_ITEM(NM)"))
            .failure("9005"),
        columnGroup("E2", "EXAMPLE_ITEM NOTE")
            .probe("9006", ms("select NOTE from dbo.EXAMPLE_ITEM where idn = '-1'")
                               .lite("select NOTE from EXAMPLE_ITEM where idn = '-1'"))
            .step("9007", ms("alter table dbo.EXAMPLE_ITEM add NOTE varchar(255);")
                              .lite("alter table EXAMPLE_ITEM add NOTE varchar(255)"))
            .failure("9008"),
    };
}

// E1 has to come first, since both the probe and the alter of E2 need the table.
inline Schedule ExampleSchedule() {
    return BuildSchedule({{"E1", {}, {}}, {"E2", {}, {}}}, ExampleGroups());
}

}  // namespace zldr::schema::example
