/*
 * Sorts the dbo objects of a T-SQL text by what is done to them and builds batches with declared
 * variables. ObjectsUsed cuts the tokens at semicolons and passes each stretch to statementUses,
 * which collects into one shared list through useOf; MergeUses joins two such lists by the same
 * lookup. NoExecBatch builds on DeclaredBatch, which puts the output of DeclaredParameters before
 * the renamed text.
 */
#include "app/check_database_sql.h"

#include "db/sql.h"
#include "schema/read_only_sql.h"

namespace zldr {

using schema::SqlToken;

namespace {

bool isIdentifier(const SqlToken& t) { return t.kind == SqlToken::Kind::Word || t.kind == SqlToken::Kind::Name; }

// The returned reference lasts only until the next append to the list, which may move its
// elements.
ObjectUse& useOf(std::vector<ObjectUse>& uses, const QString& name) {
    for (ObjectUse& u : uses)
        if (u.name == name) return u;
    uses.push_back({name});
    return uses.back();
}

// The uses of one statement (no top-level semicolon inside).
void statementUses(const std::vector<SqlToken>& t, std::size_t from, std::size_t to, std::vector<ObjectUse>& uses) {
    // The verb at depth 0 decides what its target is: the first dbo name after it.
    enum class Verb { Read, Insert, Update, Delete };
    Verb verb = Verb::Read;
    // The value of to means no verb found yet. Only the first verb outside brackets counts, so one
    // inside a subquery or a CTE body is passed over.
    std::size_t verbAt = to;
    int depth = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (t[i].isSymbol('(')) ++depth;
        else if (t[i].isSymbol(')')) --depth;
        else if (depth == 0 && verbAt == to) {
            if (t[i].isWord("INSERT")) verb = Verb::Insert;
            else if (t[i].isWord("UPDATE")) verb = Verb::Update;
            else if (t[i].isWord("DELETE")) verb = Verb::Delete;
            else continue;
            verbAt = i;
        }
    }
    bool targetSeen = false;
    for (std::size_t i = from; i + 2 < to; ++i) {
        if (!isIdentifier(t[i]) || t[i].text.compare(QLatin1String("dbo"), Qt::CaseInsensitive) != 0) continue;
        if (!t[i + 1].isSymbol('.') || !isIdentifier(t[i + 2])) continue;
        if (i > from && t[i - 1].isSymbol('.')) continue;  // a three-part name: another database's
        ObjectUse& u = useOf(uses, t[i + 2].text.toUpper());
        // The target first: "insert into dbo.T (a, b)" is no call of T.
        if (!targetSeen && i > verbAt && verb != Verb::Read) {
            // For "insert into dbo.A select X from dbo.B" this sets insert on A, and B then falls
            // through to read.
            targetSeen = true;
            if (verb == Verb::Insert) u.insert = true;
            else if (verb == Verb::Update) u.update = true;
            else u.remove = true;
        } else if (i + 3 < to && t[i + 3].isSymbol('(')) {
            u.call = true;
        } else {
            u.read = true;
        }
        // With the loop's own step this lands on the token after the name.
        i += 2;
    }
}

}  // namespace

std::vector<ObjectUse> ObjectsUsed(const QString& tsql) {
    const std::vector<SqlToken> tokens = schema::SqlTokens(tsql);
    std::vector<ObjectUse> uses;
    std::size_t from = 0;
    // Runs one past the last token, so a final statement without a semicolon is handled too.
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && !tokens[i].isSymbol(';')) continue;
        statementUses(tokens, from, i, uses);
        from = i + 1;
    }
    return uses;
}

void MergeUses(std::vector<ObjectUse>& a, const std::vector<ObjectUse>& b) {
    for (const ObjectUse& u : b) {
        ObjectUse& m = useOf(a, u.name);
        m.read = m.read || u.read;
        m.insert = m.insert || u.insert;
        m.update = m.update || u.update;
        m.remove = m.remove || u.remove;
        m.call = m.call || u.call;
    }
}

QString DeclaredParameters(int n) {
    QStringList p;
    for (int i = 1; i <= n; ++i) p << QStringLiteral("@p%1 nvarchar(4000)").arg(i);
    return p.join(QStringLiteral(", "));
}

QString DeclaredBatch(const QString& tsql) {
    const int n = db::CountPlaceholders(tsql);
    if (n == 0) return tsql;
    return QStringLiteral("DECLARE ") + DeclaredParameters(n) + QStringLiteral(";\r\n") + db::NamePlaceholders(tsql);
}

QString NoExecBatch(const QString& tsql) {
    // The statement's own last semicolon goes: an empty statement is no T-SQL.
    QString body = DeclaredBatch(tsql).trimmed();
    while (body.endsWith(u';')) body = body.chopped(1).trimmed();
    // NOEXEC is a session setting: without the closing SET, later batches on the same connection
    // would be compiled but not run.
    return QStringLiteral("SET NOEXEC ON;\r\n") + body + QStringLiteral(";\r\nSET NOEXEC OFF;");
}

}  // namespace zldr
