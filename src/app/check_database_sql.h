#pragma once
// What the database check reads from the program's T-SQL texts, and the batches it wraps
// them in to have SQL Server compile or parse them without running them.

#include <QString>
#include <QStringList>

#include <vector>

namespace zldr {

// An object of schema dbo that a text names ("dbo.GOODS", "[dbo].[GOODS]") and what the
// text does with it.
struct ObjectUse {
    QString name;  // without schema and brackets, in upper case
    bool read = false;    // selected from, joined, or read in a condition
    bool insert = false;  // the target of INSERT
    bool update = false;  // the target of UPDATE
    bool remove = false;  // the target of DELETE
    bool call = false;    // called as a function: name(...)
};

// The dbo objects a text names, each once, in the order first named. Names inside string
// literals and comments are no references.
std::vector<ObjectUse> ObjectsUsed(const QString& tsql);
// Merges b's uses into a (by name).
void MergeUses(std::vector<ObjectUse>& a, const std::vector<ObjectUse>& b);

// "@p1 nvarchar(4000), @p2 nvarchar(4000), ..." for n parameters; empty for none. The
// server binds text as nvarchar, and nvarchar converts to what a number column needs, so
// a statement compiles with these as it does with the values the commands bind.
QString DeclaredParameters(int n);

// The text with its '?' placeholders as declared variables @p1, @p2, ..., which a batch
// needs when it is compiled or parsed without parameters bound. Unchanged without
// placeholders (CREATE TRIGGER must stay the first statement of its batch).
QString DeclaredBatch(const QString& tsql);

// One batch that SQL Server compiles whole (binding every column of the tables that
// exist) and of which it runs only SET NOEXEC ON and SET NOEXEC OFF.
QString NoExecBatch(const QString& tsql);

}  // namespace zldr
