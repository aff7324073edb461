/*
 * Declares a small schema unit of two groups, with each statement given as a SQL Server text
 * followed by a SQLite text. E1 makes the table and its index, and E2 adds a column to that table.
 * BuildSchedule joins the groups to an order list by their ids, so an id has to agree in both
 * places.
 */
#pragma once
// A tiny unit in the form the table families use: one table group and one column group.

#include "schema/schedule.h"

namespace zldr::schema::example {

inline std::vector<Group> ExampleGroups() {
    // The SQL Server table starts with only IDN and NM, so E2's probe fails and its step adds
    // NOTE. The SQLite table is created with NOTE, so there the probe passes and no step is
    // needed.
    return {
        tableGroup("E1", "Table EXAMPLE_ITEM")
            .probe("9001", Sql{"select idn from dbo.EXAMPLE_ITEM where idn = '-1'",
                               "select idn from EXAMPLE_ITEM where idn = '-1'"})
            .drop("9002", Sql{"DROP TABLE dbo.EXAMPLE_ITEM;", "DROP TABLE EXAMPLE_ITEM;"})
            .create("9004", Sql{"CREATE TABLE dbo.EXAMPLE_ITEM (\r\tIDN varchar(36) NOT NULL,\r\tNM varchar(75) NOT NULL,\r"
                                " CONSTRAINT PK_EXAMPLE_ITEM PRIMARY KEY (IDN)\r);",
                                "CREATE TABLE EXAMPLE_ITEM (IDN varchar(36) NOT NULL PRIMARY KEY, "
                                "NM varchar(75) NOT NULL, NOTE varchar(255))"})
            .followUp("9003", Sql{"CREATE INDEX IEXAMPLE_ITEM_NM ON dbo.EXAMPLE_ITEM(NM);",
                                  "CREATE INDEX IEXAMPLE_ITEM_NM ON EXAMPLE_ITEM(NM)"})
            .failure("9005"),
        columnGroup("E2", "EXAMPLE_ITEM NOTE")
            .probe("9006", Sql{"select NOTE from dbo.EXAMPLE_ITEM where idn = '-1'",
                               "select NOTE from EXAMPLE_ITEM where idn = '-1'"})
            .step("9007", Sql{"alter table dbo.EXAMPLE_ITEM add NOTE varchar(255);",
                              "alter table EXAMPLE_ITEM add NOTE varchar(255)"})
            .failure("9008"),
    };
}

inline Schedule ExampleSchedule() {
    // E1 has to stand before E2, whose step alters the table that E1 creates.
    return BuildSchedule({{"E1", {}, {}}, {"E2", {}, {}}}, ExampleGroups());
}

}  // namespace zldr::schema::example
