// What the database check reads from a T-SQL text (the dbo objects it names and what it
// does with each: the rights the commands need), and the batches it sends to have SQL
// Server compile or parse a text without running it.

#include "app/check_database_sql.h"

#include <gtest/gtest.h>

using namespace zldr;

namespace {

// "NAME:rwudc" with the letters of its uses.
QStringList Uses(const QString& tsql) {
    QStringList out;
    for (const ObjectUse& u : ObjectsUsed(tsql)) {
        QString flags;
        if (u.read) flags += u'r';
        if (u.insert) flags += u'i';
        if (u.update) flags += u'u';
        if (u.remove) flags += u'd';
        if (u.call) flags += u'c';
        out << u.name + u':' + flags;
    }
    return out;
}

}  // namespace

TEST(CheckDatabaseSql, ObjectsNamedAndWhatIsDoneWithThem) {
    const struct {
        const char* tsql;
        QStringList uses;
    } cases[] = {
        {"select g.IDN from dbo.GOODS g join [dbo].[Barcodes] b on b.IDN = g.IDN where g.IDN = ?", {"GOODS:r", "BARCODES:r"}},
        {"insert into dbo.DOC_LINE (IDN) select IDN from dbo.GOODS where IDN = ?", {"DOC_LINE:i", "GOODS:r"}},
        {"update dbo.DEV set WARDEF = ? where IDN in (select IDN from dbo.DEV_OLD)", {"DEV:u", "DEV_OLD:r"}},
        {"delete from [dbo].[DOC_LINE_PACK] where IDN = ?", {"DOC_LINE_PACK:d"}},
        {"with x as (select IDN from dbo.GOODS) update dbo.DEV set WARDEF = 1 where IDN in (select IDN from x)", {"GOODS:r", "DEV:u"}},
        {"select dbo.get_can_return(?, ?) as can_return", {"GET_CAN_RETURN:c"}},
        {"select * from dbo.get_goods_life(?, ?, ?, ?, 1)", {"GET_GOODS_LIFE:c"}},
        {"insert into dbo.DOC_PACK (IDN) values (?);SELECT CAST(SCOPE_IDENTITY() AS int) AS IDN", {"DOC_PACK:i"}},
        // The same object twice, once read and once changed.
        {"update dbo.DEV set A = 1; select A from dbo.DEV", {"DEV:ru"}},
        // Literals, comments and other databases' objects are no references.
        {"select N'dbo.NOTHING' from dbo.T -- dbo.X\n where a = (select b from OTHER.dbo.U)", {"T:r"}},
        {"select 1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Uses(QString::fromUtf8(c.tsql)), c.uses) << c.tsql;

    std::vector<ObjectUse> merged = ObjectsUsed(QStringLiteral("select a from dbo.T"));
    MergeUses(merged, ObjectsUsed(QStringLiteral("delete from dbo.T; insert into dbo.U (a) values (1)")));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_TRUE(merged[0].read && merged[0].remove && !merged[0].insert);
    EXPECT_TRUE(merged[1].insert && !merged[1].read);
}

TEST(CheckDatabaseSql, BatchesDeclareThePlaceholdersAndSwitchExecutionOff) {
    const QString query = QStringLiteral("select a from dbo.T where b = ? and c <> '?'");
    EXPECT_EQ(DeclaredParameters(2), QStringLiteral("@p1 nvarchar(4000), @p2 nvarchar(4000)"));
    EXPECT_EQ(DeclaredParameters(0), QString());
    EXPECT_EQ(DeclaredBatch(query),
              QStringLiteral("DECLARE @p1 nvarchar(4000);\r\nselect a from dbo.T where b = @p1 and c <> '?'"));
    // Without placeholders the text stays as it is: a trigger stays first in its batch.
    const QString trigger = QStringLiteral("CREATE TRIGGER tr ON dbo.T AFTER UPDATE AS SET NOCOUNT ON;");
    EXPECT_EQ(DeclaredBatch(trigger), trigger);
    EXPECT_EQ(NoExecBatch(QStringLiteral("update dbo.T set a = ? where b = ?;\r\n")),
              QStringLiteral("SET NOEXEC ON;\r\n"
                             "DECLARE @p1 nvarchar(4000), @p2 nvarchar(4000);\r\n"
                             "update dbo.T set a = @p1 where b = @p2;\r\n"
                             "SET NOEXEC OFF;"));
}
