#include "support/simulated_catalog.h"

#include <QRegularExpression>

namespace zldr::test {

namespace {

using Db = SimulatedDatabase;
// The dot also matches line breaks, so a pattern can span a statement written over several lines.
constexpr auto CI = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

// Being noreturn, it may end a function that has a result, as in lookup().
[[noreturn]] void fail(const QString& message) { throw db::DbError(message); }

// "[dbo].[Name]", "DBO.Name", "Name" -> "NAME".
QString key(QString ident) {
    // Brackets go first, so that "[dbo].[Name]" shows a plain "dbo." to the prefix test. Another
    // schema's prefix stays part of the key.
    ident.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    ident = ident.trimmed();
    if (ident.startsWith(QLatin1String("dbo."), Qt::CaseInsensitive)) ident = ident.mid(4);
    return ident.toUpper();
}

// For messages and stored names: unlike key() it keeps the case and the prefix, so "[dbo].[Item]"
// becomes "dbo.Item".
QString bare(QString ident) {
    ident.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return ident.trimmed();
}

// "[NVARCHAR] (50)" becomes "nvarchar(50)", the form widthOf() expects.
QString normType(QString type) {
    type.remove(QLatin1Char('[')).remove(QLatin1Char(']')).remove(QLatin1Char(' '));
    return type.toLower();
}

// Gives 50 for "nvarchar(50)", and -1 for types without a numeric width such as "int" or
// "varchar(max)". Callers take -1 as no limit.
int widthOf(const QString& type) {
    static const QRegularExpression re(QStringLiteral(R"(^n?varchar\((\d+)\))"));
    const auto m = re.match(type);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString withoutComments(const QString& sql) {
    static const QRegularExpression block(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression line(QStringLiteral(R"(--[^\r\n]*)"));
    QString s = sql;
    s.remove(block);
    s.remove(line);
    return s;
}

// Splits at sep outside quotes and parentheses.
QStringList splitTop(const QString& text, QChar sep) {
    QStringList parts;
    QString cur;
    int depth = 0;
    bool quoted = false;
    for (QChar c : text) {
        // A doubled quote inside a literal flips the state twice, so the text after it still
        // counts as quoted.
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted) {
            if (c == QLatin1Char('(')) ++depth;
            if (c == QLatin1Char(')')) --depth;
            if (c == sep && depth == 0) {
                parts << cur;
                cur.clear();
                continue;
            }
        }
        cur += c;
    }
    parts << cur;
    // Blank pieces are dropped, so repeated or trailing separators produce no statement. In "a
    // int, b decimal(10,2)" the inner comma is protected by the depth, which gives two parts.
    QStringList out;
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty()) out << p.trimmed();
    return out;
}

QStringList identList(const QString& list) {
    QStringList out;
    for (const QString& p : splitTop(list, QLatin1Char(','))) {
        QString c = bare(p);
        // Index and key columns may carry a sort order: "[A] ASC, [B] DESC" becomes "A" and "B".
        c.remove(QRegularExpression(QStringLiteral(R"(\s+(ASC|DESC)$)"), QRegularExpression::CaseInsensitiveOption));
        out << c.trimmed();
    }
    return out;
}

// Matches one plain name, with or without brackets. Expressions such as COUNT(*) and a bare * do
// not match, which lets select() pass over them.
const QRegularExpression& identifierRe() {
    static const QRegularExpression re(QStringLiteral(R"(^\[?(\w+)\]?$)"));
    return re;
}

}  // namespace

// The pointer leads into columns and is lost once a column is added.
const Db::Column* Db::Table::column(const QString& name) const {
    for (const Column& c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

void Db::addTable(const QString& name, const QStringList& columns, const QStringList& constraints) {
    Table t;
    t.name = name;
    for (const QString& c : columns) {
        // A column is given as name and type, split at the first space: "Price decimal(10, 2)"
        // becomes "Price" and "decimal(10,2)".
        const qsizetype space = c.indexOf(QLatin1Char(' '));
        t.columns.push_back({c.left(space), normType(c.mid(space + 1))});
    }
    for (const QString& k : constraints) {
        // The name prefix decides the kind. Look-ups and DROP CONSTRAINT later compare these
        // codes, so they must match the ones addConstraint() enters.
        const QString kind = k.startsWith(QLatin1String("PK_")) ? QStringLiteral("PK") : k.startsWith(QLatin1String("FK_")) ? QStringLiteral("F") : QStringLiteral("UQ");
        objects[k.toUpper()] = kind;
        owner[k.toUpper()] = name.toUpper();
        if (kind == QLatin1String("PK")) t.hasPrimaryKey = true;
    }
    tables[name.toUpper()] = t;
}

bool Db::hasColumn(const QString& table, const QString& column) const {
    const auto it = tables.constFind(key(table));
    return it != tables.constEnd() && it->column(column);
}

// Empty when the table or the column is missing, which lookup() takes as no row.
QString Db::typeOf(const QString& table, const QString& column) const {
    const auto it = tables.constFind(key(table));
    if (it == tables.constEnd()) return {};
    const Column* c = it->column(column);
    return c ? c->type : QString();
}

// ---- the executor

Db::Table& SimulatedCatalog::existing(const QString& table, const QString& message) {
    // The message needs a %1, which receives the table name as written, without brackets.
    auto it = db_->tables.find(key(table));
    if (it == db_->tables.end()) fail(message.arg(bare(table)));
    return *it;
}

void SimulatedCatalog::execute(const QString& sql) {
    // The original text is kept, comments included, and recorded before parsing, so rejected
    // statements are listed too.
    texts << sql;
    markAnswered();
    const QString s = withoutComments(sql).trimmed();

    // Handled before the batch is split, because a trigger body may hold semicolons of its own.
    // Just the head is matched; the body is not examined.
    static const QRegularExpression trigger(QStringLiteral(R"(^(CREATE(?:\s+OR\s+ALTER)?|ALTER|DROP)\s+TRIGGER\s+(\S+)(?:\s+ON\s+(\S+))?)"), CI);
    if (const auto m = trigger.match(s); m.hasMatch()) {
        const QString name = key(m.captured(2));
        const QString verb = m.captured(1).toUpper().simplified();
        if (verb == QLatin1String("DROP")) {
            if (!db_->objects.contains(name)) fail(QStringLiteral("Cannot drop the trigger '%1', because it does not exist or you do not have permission.").arg(bare(m.captured(2))));
            db_->objects.remove(name);
            return;
        }
        // A missing ON clause gives an empty name, which is rejected here as an unknown table.
        existing(m.captured(3), QStringLiteral("Cannot find the object \"%1\" because it does not exist or you do not have permissions."));
        // CREATE demands a free name and ALTER an existing one. "CREATE OR ALTER" equals neither
        // verb, so it passes both tests and creates or replaces.
        if (verb == QLatin1String("CREATE") && db_->objects.contains(name))
            fail(QStringLiteral("There is already an object named '%1' in the database.").arg(bare(m.captured(2))));
        if (verb == QLatin1String("ALTER") && !db_->objects.contains(name))
            fail(QStringLiteral("Invalid object name '%1'.").arg(bare(m.captured(2))));
        db_->objects[name] = QStringLiteral("TR");
        // The owner lets DROP TABLE take the trigger along with its table.
        db_->owner[name] = key(m.captured(3));
        return;
    }

    // Transaction statements of a batch only separate its statements here.
    static const QRegularExpression tran(QStringLiteral(R"(\b(BEGIN|COMMIT|ROLLBACK)\s+TRAN(SACTION)?\b\s*;?)"), CI);
    QString batch = s;
    // "BEGIN TRAN DROP TABLE A COMMIT TRAN" becomes "; DROP TABLE A ;" and thus one statement.
    // inTransaction_ is not touched by such text, just by begin(), commit() and rollback().
    batch.replace(tran, QStringLiteral(";"));
    // The first failing statement ends the batch; the effects of the ones before it stay.
    for (const QString& piece : splitTop(batch, QLatin1Char(';'))) statement(piece);
}

// A probe has the full effect of execute(), changes to the catalog included.
void SimulatedCatalog::probe(const QString& sql) { execute(sql); }

void SimulatedCatalog::statement(const QString& s) {
    const QString verb = s.section(QRegularExpression(QStringLiteral(R"(\s+)")), 0, 0).toUpper();
    if (verb == QLatin1String("SELECT")) return select(s);
    if (verb == QLatin1String("INSERT")) return insert(s);
    // Session options are accepted without effect.
    if (verb == QLatin1String("SET")) return;

    static const QRegularExpression createRe(QStringLiteral(R"(^CREATE\s+TABLE\b)"), CI);
    if (createRe.match(s).hasMatch()) return createTable(s);
    static const QRegularExpression alterRe(QStringLiteral(R"(^ALTER\s+TABLE\b)"), CI);
    if (alterRe.match(s).hasMatch()) return alterTable(s);

    static const QRegularExpression drop(QStringLiteral(R"(^DROP\s+TABLE\s+(\S+?)\s*$)"), CI);
    if (const auto m = drop.match(s); m.hasMatch()) {
        const QString t = key(m.captured(1));
        if (!db_->tables.contains(t))
            fail(QStringLiteral("Cannot drop the table '%1', because it does not exist or you do not have permission.").arg(bare(m.captured(1))));
        db_->tables.remove(t);
        // Constraints and triggers go with their table, which frees their names for a later
        // CREATE.
        for (auto it = db_->owner.begin(); it != db_->owner.end();) {
            if (it.value() == t) {
                db_->objects.remove(it.key());
                // erase() already returns the next entry, so the iterator advances by hand only in
                // the other branch.
                it = db_->owner.erase(it);
            } else {
                ++it;
            }
        }
        return;
    }

    static const QRegularExpression index(QStringLiteral(R"(^CREATE\s+(?:UNIQUE\s+)?(?:NONCLUSTERED\s+|CLUSTERED\s+)?INDEX\s+(\S+)\s+ON\s+([^\s(]+)\s*\((.*)\)\s*$)"), CI);
    if (const auto m = index.match(s); m.hasMatch()) {
        Db::Table& t = existing(m.captured(2), QStringLiteral("Cannot find the object \"%1\" because it does not exist or you do not have permissions."));
        const QString name = key(m.captured(1));
        // Index names are kept per table and not among the objects, so two tables may use the same
        // one.
        if (t.indexes.contains(name))
            fail(QStringLiteral("The operation failed because an index or statistics with name '%1' already exists on table '%2'.").arg(bare(m.captured(1)), t.name));
        for (const QString& c : identList(m.captured(3)))
            if (!t.column(c)) fail(QStringLiteral("Column name '%1' does not exist in the target table or view.").arg(c));
        // Entered after the columns have been checked, so a failed statement leaves no index
        // behind.
        t.indexes.insert(name);
        return;
    }

    static const QRegularExpression update(QStringLiteral(R"(^UPDATE\s+(\S+)\s+SET\s+(.*?)(?:\s+WHERE\s+.*)?$)"), CI);
    if (const auto m = update.match(s); m.hasMatch()) {
        const Db::Table& t = existing(m.captured(1), QStringLiteral("Invalid object name '%1'."));
        for (const QString& assignment : splitTop(m.captured(2), QLatin1Char(','))) {
            // The name is what stands before the first equals sign. Assigned values and the WHERE
            // part are not checked.
            const QString c = bare(assignment.section(QLatin1Char('='), 0, 0));
            if (!t.column(c)) fail(QStringLiteral("Invalid column name '%1'.").arg(c));
        }
        return;
    }

    static const QRegularExpression remove(QStringLiteral(R"(^DELETE\s+FROM\s+(\S+))"), CI);
    if (const auto m = remove.match(s); m.hasMatch()) {
        // Only the table's existence is tested; its row count stays as it is.
        existing(m.captured(1), QStringLiteral("Invalid object name '%1'."));
        return;
    }
    // An unknown form must fail, or a script could pass a test without its effect being simulated.
    fail(QStringLiteral("simulated catalog: statement not understood: ") + s);
}

// Checks names and returns no rows. For "SELECT TOP 1 A, COUNT(*) FROM T WHERE B = 1" it requires
// T with the columns A and B.
void SimulatedCatalog::select(const QString& s) {
    static const QRegularExpression re(QStringLiteral(R"(^SELECT\s+(?:TOP\s+\d+\s+)?(.+?)\s+FROM\s+([^\s(]+)(?:\s+WHERE\s+\[?(\w+)\]?\s*=.*)?$)"), CI);
    const auto m = re.match(s);
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: select not understood: ") + s);
    const Db::Table& t = existing(m.captured(2), QStringLiteral("Invalid object name '%1'."));
    QStringList columns = splitTop(m.captured(1), QLatin1Char(','));
    // The first column of the WHERE part has to exist as well, so it joins the list.
    if (!m.captured(3).isEmpty()) columns << m.captured(3);
    for (const QString& c : columns) {
        const auto id = identifierRe().match(c.trimmed());
        if (id.hasMatch() && !t.column(id.captured(1))) fail(QStringLiteral("Invalid column name '%1'.").arg(id.captured(1)));
    }
}

schema::LookupRows SimulatedCatalog::lookup(const QString& sql) {
    texts << sql;
    markAnswered();
    schema::LookupRows out;
    auto name = [&](const char* pattern) {
        const auto m = QRegularExpression(QString::fromLatin1(pattern), CI).match(sql);
        return m.hasMatch() ? m.captured(1) : QString();
    };

    if (const QString ix = name(R"(from\s+sysindexes\s+where\s+name\s*=\s*'(\w+)')"); !ix.isEmpty()) {
        out.columns = {QStringLiteral("name")};
        for (const Db::Table& t : db_->tables)
            if (t.indexes.contains(ix.toUpper())) out.rows.push_back({ix});
        return out;
    }
    if (const QString fk = name(R"(from\s+sysobjects\s+where\s+name\s*=\s*'(\w+)'\s+and\s+type\s*=\s*'F')"); !fk.isEmpty()) {
        out.columns = {QStringLiteral("name")};
        if (db_->objects.value(fk.toUpper()) == QLatin1String("F")) out.rows.push_back({fk});
        return out;
    }
    if (const QString obj = name(R"(from\s+sys\.objects\s+where\s+name\s*=\s*'(\w+)')"); !obj.isEmpty()) {
        out.columns = {QStringLiteral("name")};
        if (db_->objects.contains(obj.toUpper()) || db_->tables.contains(obj.toUpper())) out.rows.push_back({obj});
        return out;
    }
    if (const QString t = name(R"(^\s*SELECT\s+CASE\s+WHEN\s+OBJECT_ID\(N'(?:dbo\.)?(\w+)',\s*N'U'\)\s+IS\s+NULL\s+THEN\s+0\s+ELSE\s+1\s+END\s+AS\s+PRESENT\s*$)");
        !t.isEmpty()) {
        out.columns = {QStringLiteral("PRESENT")};
        out.rows.push_back({db_->tables.contains(t.toUpper()) ? 1 : 0});
        return out;
    }
    if (const auto m = QRegularExpression(QStringLiteral(R"(FROM\s+sys\.indexes\s+WHERE\s+object_id\s*=\s*OBJECT_ID\(N'(?:dbo\.)?(\w+)'\)\s+AND\s+name\s*=\s*N'(\w+)'\s*$)"), CI)
                          .match(sql);
        m.hasMatch()) {
        out.columns = {QStringLiteral("PRESENT")};
        const auto t = db_->tables.constFind(m.captured(1).toUpper());
        out.rows.push_back({t != db_->tables.constEnd() && t->indexes.contains(m.captured(2).toUpper()) ? 1 : 0});
        return out;
    }
    if (sql.contains(QLatin1String("sys.columns"), Qt::CaseInsensitive)) {
        const QString column = name(R"(col\.name\s*=\s*'(\w+)')");
        const QString table = name(R"(tab\.name\s*=\s*'(\w+)')");
        out.columns = {QStringLiteral("schema_name"), QStringLiteral("table_name"), QStringLiteral("column_id"),
                       QStringLiteral("column_name"), QStringLiteral("data_type"), QStringLiteral("max_length")};
        const QString type = db_->typeOf(table, column);
        if (!type.isEmpty())
            out.rows.push_back({QStringLiteral("dbo"), table, 1, column, type.section(QLatin1Char('('), 0, 0), widthOf(type)});
        return out;
    }
    static const QRegularExpression iface(QStringLiteral(R"(^\s*SELECT\s+iface\s+FROM\s+(\S+)\s*$)"), CI);
    if (const auto m = iface.match(sql); m.hasMatch()) {
        existing(m.captured(1), QStringLiteral("Invalid object name '%1'."));
        out.columns = {QStringLiteral("iface")};
        for (int i = 0; i < db_->settingRows.size(); ++i)
            out.rows.push_back({db_->iface.isEmpty() ? QVariant() : QVariant(db_->iface)});
        return out;
    }
    static const QRegularExpression settingRow(QStringLiteral(R"(^\s*select\s+idn\s+from\s+(\S*setting)\s+where\s+idn\s*=\s*'(\w+)'\s*$)"), CI);
    if (const auto m = settingRow.match(sql); m.hasMatch()) {
        existing(m.captured(1), QStringLiteral("Invalid object name '%1'."));
        out.columns = {QStringLiteral("idn")};
        if (db_->settingRows.contains(m.captured(2))) out.rows.push_back({m.captured(2)});
        return out;
    }
    fail(QStringLiteral("simulated catalog: look-up not understood: ") + sql);
}

void SimulatedCatalog::createTable(const QString& s) {
    // The column list runs to the last closing parenthesis, so inner ones such as decimal(10,2)
    // stay inside it.
    static const QRegularExpression re(QStringLiteral(R"(^CREATE\s+TABLE\s+([^\s(]+)\s*\((.*)\)\s*(?:ON\s+\[PRIMARY\])?\s*$)"), CI);
    const auto m = re.match(s);
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: create not understood: ") + s);
    const QString name = key(m.captured(1));
    // Tables, constraints and triggers share one set of names.
    if (db_->tables.contains(name) || db_->objects.contains(name))
        fail(QStringLiteral("There is already an object named '%1' in the database.").arg(bare(m.captured(1)).section(QLatin1Char('.'), -1)));

    // Built aside and entered only when the whole statement is good.
    auto saved = *db_;
    Db::Table t;
    t.name = bare(m.captured(1)).section(QLatin1Char('.'), -1);
    // The still empty table is entered first because addColumn() and addConstraint() find it by
    // name. This also lets a foreign key refer to its own table.
    db_->tables[name] = t;
    try {
        // Items take effect in order, so a constraint must follow the columns it names.
        for (const QString& item : splitTop(m.captured(2), QLatin1Char(','))) {
            if (item.startsWith(QLatin1String("CONSTRAINT"), Qt::CaseInsensitive))
                addConstraint(name, item);
            else
                addColumn(name, item);
        }
    } catch (...) {
        *db_ = saved;
        // Restoring the whole copy also takes back constraint names already entered by earlier
        // items. The caller still gets the original error.
        throw;
    }
    // Lists the name in its original case, once the whole statement has succeeded.
    db_->created << db_->tables[name].name;
}

void SimulatedCatalog::alterTable(const QString& s) {
    static const QRegularExpression re(QStringLiteral(R"(^ALTER\s+TABLE\s+(\S+)\s+(ADD|ALTER\s+COLUMN|DROP\s+CONSTRAINT)\s+(.*)$)"), CI);
    const auto m = re.match(s);
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: alter not understood: ") + s);
    const QString table = key(m.captured(1));
    Db::Table& t = existing(m.captured(1), QStringLiteral("Cannot find the object \"%1\" because it does not exist or you do not have permissions."));
    const QString verb = m.captured(2).toUpper().simplified();
    const QString rest = m.captured(3).trimmed();

    if (verb == QLatin1String("DROP CONSTRAINT")) {
        const QString name = key(rest);
        // An unknown name has an empty owner, so it gets the same error as a constraint of another
        // table.
        if (db_->owner.value(name) != table)
            fail(QStringLiteral("'%1' is not a constraint. Could not drop constraint. See previous errors.").arg(bare(rest)));
        // Clearing the flag allows a new primary key to be added later.
        if (db_->objects.value(name) == QLatin1String("PK")) t.hasPrimaryKey = false;
        db_->objects.remove(name);
        db_->owner.remove(name);
        return;
    }
    if (verb == QLatin1String("ALTER COLUMN")) {
        // From "[Name] nvarchar(50) NOT NULL" it takes the name and "nvarchar(50)". What follows
        // the type is not stored.
        static const QRegularExpression col(QStringLiteral(R"(^(\S+)\s+(\[?\w+\]?\s*(?:\(\s*[\d\s,]+\))?))"), CI);
        const auto c = col.match(rest);
        if (!c.hasMatch()) fail(QStringLiteral("simulated catalog: alter column not understood: ") + s);
        for (Db::Column& column : t.columns) {
            if (column.name.compare(bare(c.captured(1)), Qt::CaseInsensitive) == 0) {
                column.type = normType(c.captured(2));
                return;
            }
        }
        // Reached when no column matched, as the loop returns on a hit.
        fail(QStringLiteral("ALTER TABLE ALTER COLUMN %1 failed because column '%1' does not exist in table '%2'.").arg(bare(c.captured(1)), t.name));
    }
    if (rest.startsWith(QLatin1String("CONSTRAINT"), Qt::CaseInsensitive)) return addConstraint(table, rest);
    // One or more columns in one statement; a failing one leaves the earlier ones in place.
    for (const QString& item : splitTop(rest, QLatin1Char(','))) addColumn(table, item);
}

void SimulatedCatalog::addColumn(const QString& table, const QString& definition) {
    // Three parts: name, type with optional length, and the tail. In "[Price] decimal(10, 2)
    // CONSTRAINT DF_P DEFAULT 0" the tail starts after the type and holds the inline constraint.
    static const QRegularExpression re(QStringLiteral(R"(^(\S+)\s+(\[?\w+\]?\s*(?:\(\s*[\d\s,]+\))?)(.*)$)"), CI);
    const auto m = re.match(definition);
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: column not understood: ") + definition);
    Db::Table& t = db_->tables[table];
    const QString name = bare(m.captured(1));
    if (t.column(name))
        fail(QStringLiteral("Column names in each table must be unique. Column name '%1' in table '%2' is specified more than once.").arg(name, t.name));
    const QString tail = m.captured(3);
    static const QRegularExpression named(QStringLiteral(R"(CONSTRAINT\s+(\[[^\]]+\]|\S+))"), CI);
    const auto n = named.match(tail);
    // A named inline constraint counts as a default unless the tail says PRIMARY KEY or
    // REFERENCES.
    QString kind = QStringLiteral("D");
    if (tail.contains(QLatin1String("PRIMARY KEY"), Qt::CaseInsensitive)) kind = QStringLiteral("PK");
    static const QRegularExpression refs(QStringLiteral(R"(REFERENCES\s+([^\s(]+))"), CI);
    if (const auto r = refs.match(tail); r.hasMatch()) {
        kind = QStringLiteral("F");
        if (!db_->tables.contains(key(r.captured(1))))
            fail(QStringLiteral("Foreign key '%1' references invalid table '%2'.").arg(n.hasMatch() ? bare(n.captured(1)) : name, bare(r.captured(1))));
    }
    // A constraint without a name gets no object entry, so it cannot be dropped by name. An
    // unnamed primary key still sets the flag below.
    if (n.hasMatch()) {
        const QString c = key(n.captured(1));
        if (db_->objects.contains(c)) fail(QStringLiteral("There is already an object named '%1' in the database.").arg(bare(n.captured(1))));
        db_->objects[c] = kind;
        db_->owner[c] = table;
    }
    if (kind == QLatin1String("PK")) t.hasPrimaryKey = true;
    // Comes after the checks, so a rejected definition leaves the table without the column.
    t.columns.push_back({name, normType(m.captured(2))});
}

void SimulatedCatalog::addConstraint(const QString& table, const QString& definition) {
    // The groups are the name, the kind, the first parenthesised list and the rest, where a
    // foreign key has its REFERENCES part.
    static const QRegularExpression re(
        QStringLiteral(R"(^CONSTRAINT\s+(\[[^\]]+\]|\S+)\s+(PRIMARY\s+KEY|UNIQUE|FOREIGN\s+KEY|DEFAULT)\s*(?:CLUSTERED|NONCLUSTERED)?\s*(?:\((.*?)\))?(.*)$)"), CI);
    const auto m = re.match(definition.trimmed());
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: constraint not understood: ") + definition);
    Db::Table& t = db_->tables[table];
    const QString name = key(m.captured(1));
    const QString shown = bare(m.captured(1));
    const QString kind = m.captured(2).toUpper().simplified();
    if (db_->objects.contains(name))
        fail(QStringLiteral("There is already an object named '%1' in the database. Could not create constraint or index. See previous errors.").arg(shown));
    if (kind == QLatin1String("PRIMARY KEY") && t.hasPrimaryKey)
        fail(QStringLiteral("Table '%1' already has a primary key defined on it. Could not create constraint or index. See previous errors.").arg(t.name));
    for (const QString& c : identList(m.captured(3))) {
        if (t.column(c)) continue;
        if (kind == QLatin1String("FOREIGN KEY"))
            fail(QStringLiteral("Foreign key '%1' references invalid column '%2' in referencing table '%3'.").arg(shown, c, t.name));
        fail(QStringLiteral("Column name '%1' does not exist in the target table or view.").arg(c));
    }
    if (kind == QLatin1String("FOREIGN KEY")) {
        static const QRegularExpression refs(QStringLiteral(R"(REFERENCES\s+([^\s(]+)\s*\((.*?)\))"), CI);
        const auto r = refs.match(m.captured(4));
        if (!r.hasMatch()) fail(QStringLiteral("simulated catalog: foreign key not understood: ") + definition);
        // Both ends of a foreign key are checked: its own columns above, the target table and its
        // columns here.
        const auto target = db_->tables.constFind(key(r.captured(1)));
        if (target == db_->tables.constEnd())
            fail(QStringLiteral("Foreign key '%1' references invalid table '%2'.").arg(shown, bare(r.captured(1))));
        for (const QString& c : identList(r.captured(2)))
            if (!target->column(c))
                fail(QStringLiteral("Foreign key '%1' references invalid column '%2' in referenced table '%3'.").arg(shown, c, target->name));
    }
    const QString code = kind == QLatin1String("PRIMARY KEY") ? QStringLiteral("PK")
                         : kind == QLatin1String("UNIQUE")    ? QStringLiteral("UQ")
                         : kind == QLatin1String("DEFAULT")   ? QStringLiteral("D")
                                                              : QStringLiteral("F");
    if (code == QLatin1String("PK")) t.hasPrimaryKey = true;
    // Entered once everything has passed, so a failed constraint leaves its name free.
    db_->objects[name] = code;
    db_->owner[name] = table;
}

void SimulatedCatalog::insert(const QString& s) {
    // The value list runs to the last parenthesis, so function calls among the values stay whole.
    static const QRegularExpression re(QStringLiteral(R"(^INSERT\s+INTO\s+([^\s(]+)\s*\((.*?)\)\s*VALUES\s*\((.*)\)\s*$)"), CI);
    const auto m = re.match(s);
    if (!m.hasMatch()) fail(QStringLiteral("simulated catalog: insert not understood: ") + s);
    Db::Table& t = existing(m.captured(1), QStringLiteral("Invalid object name '%1'."));
    const QStringList columns = identList(m.captured(2));
    const QStringList values = splitTop(m.captured(3), QLatin1Char(','));
    if (columns.size() != values.size())
        fail(QStringLiteral("There are more columns in the INSERT statement than values specified in the VALUES clause."));
    for (int i = 0; i < columns.size(); ++i) {
        const Db::Column* c = t.column(columns[i]);
        if (!c) fail(QStringLiteral("Invalid column name '%1'.").arg(columns[i]));
        const QString v = values[i].trimmed();
        const int width = widthOf(c->type);
        // The two quotes do not count: 'abcd' has 6 characters, so 4 are compared with the width.
        // In a varchar(3) column it is rejected.
        if (v.startsWith(QLatin1Char('\'')) && width >= 0 && v.size() - 2 > width)
            fail(QStringLiteral("String or binary data would be truncated."));
    }
    if (key(t.name) == QLatin1String("SETTING")) {
        // Finds the key column in any case; the value at the same position is the row's key.
        const int at = columns.indexOf(QRegularExpression(QStringLiteral("^idn$"), QRegularExpression::CaseInsensitiveOption));
        if (at >= 0) {
            QString v = values[at].trimmed();
            // Without the quotes, '7' and 7 are the same key.
            v.remove(QLatin1Char('\''));
            if (db_->settingRows.contains(v))
                fail(QStringLiteral("Violation of PRIMARY KEY constraint 'PK_SETTING'. Cannot insert duplicate key in object 'dbo.SETTING'."));
            db_->settingRows.insert(v);
        }
    }
    // Rows inserted inside a transaction are not counted, so a rollback has no count to take back.
    if (!inTransaction_) ++t.rows;
}

void SimulatedCatalog::begin() {
    markAnswered();
    if (inTransaction_) fail(QStringLiteral("A transaction is already active"));
    inTransaction_ = true;
}

void SimulatedCatalog::commit() {
    // Accepted without an open transaction too.
    markAnswered();
    inTransaction_ = false;
}

void SimulatedCatalog::rollback() {
    markAnswered();
    // Ends the transaction by clearing the flag; the catalog itself is left as it stands.
    inTransaction_ = false;
}

bool SimulatedCatalog::tableExists(const QString& table) {
    markAnswered();
    return db_->tables.contains(key(table));
}

bool SimulatedCatalog::columnExists(const QString& table, const QString& column) {
    markAnswered();
    return db_->hasColumn(table, column);
}

qint64 SimulatedCatalog::rowCount(const QString& table) {
    markAnswered();
    // An unknown table counts as having 0 rows.
    return db_->tables.value(key(table)).rows;
}

void SimulatedCatalog::copyTable(const QString& from, const QString& to) {
    markAnswered();
    // A copy by value, carrying columns and row count. Indexes and the primary key are left out
    // below, as with SELECT INTO, and constraint names stay with the source.
    Db::Table copy = existing(from, QStringLiteral("Invalid object name '%1'."));
    copy.name = bare(to);
    copy.indexes.clear();
    copy.hasPrimaryKey = false;
    // An existing table of the target name is replaced.
    db_->tables[key(to)] = copy;
}

}  // namespace zldr::test
