/*
 * Turns SQL text with ':NAME' placeholders into text with '?' and gives the values back their
 * positions at run time. NamedSql converts both engines' texts once and stores, for each '?', the
 * index of its name among the distinct names. NamedStatement keeps one value slot per distinct
 * name: set() fills slots, bind() walks the index list and appends the values in placeholder
 * order. Mistakes in names end in std::logic_error through refuse().
 */
#include "db/named_params.h"

#include "db/database.h"

#include <stdexcept>

namespace zldr::db {

namespace {

// The limit of 128 matters because QChar::isLetter also accepts letters of other alphabets.
bool nameStart(QChar c) { return c == u'_' || (c.unicode() < 128 && c.isLetter()); }
bool namePart(QChar c) { return nameStart(c) || (c.unicode() < 128 && c.isDigit()); }

[[noreturn]] void refuse(const QString& what) { throw std::logic_error(what.toStdString()); }

}  // namespace

SqlValue SqlValue::dateTime(QDateTime v) { return v.isValid() ? SqlValue(std::move(v)) : null(); }

void SqlValue::bindTo(Statement& statement) const {
    // std::visit picks the overload by the type held; a new alternative in Value needs its own
    // here.
    struct Bind {
        Statement& q;
        void operator()(std::monostate) const { q.addNull(); }
        void operator()(const QString& v) const { q.addText(v); }
        void operator()(qint64 v) const { q.addInt(v); }
        void operator()(double v) const { q.addDecimal(v); }
        void operator()(const QDateTime& v) const { q.addDateTime(v); }
    };
    std::visit(Bind{statement}, value_);
}

// One pass from left to right: 'a = :X or b = :X' gives 'a = ? or b = ?' with the names X, X.
PositionalText ToPositional(const QString& s) {
    PositionalText out;
    out.text.reserve(s.size());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        // A result other than i marks a span that is copied unchanged, so a colon within it starts
        // no name.
        if (const qsizetype after = SkipQuoted(s, i); after != i) {
            out.text += QStringView(s).mid(i, after - i);
            i = after;
            continue;
        }
        const QChar c = s[i];
        // ":NAME", but not the second colon of "::" nor a colon inside a word.
        const bool afterWord = i > 0 && (namePart(s[i - 1]) || s[i - 1] == u':');
        if (c == u':' && !afterWord && i + 1 < n && nameStart(s[i + 1])) {
            // The character at i + 1 has passed nameStart already. For ':IDN,' at i = 0, end stops
            // at 4 and mid(1, 3) takes 'IDN'.
            qsizetype end = i + 2;
            while (end < n && namePart(s[end])) ++end;
            out.names << s.mid(i + 1, end - i - 1);
            out.text += u'?';
            i = end;
            continue;
        }
        out.text += c;
        ++i;
    }
    return out;
}

NamedSql::NamedSql(Sql named) : named_(std::move(named)) {
    auto convert = [](const QString& text, QStringList& names) {
        // Checked before the conversion: afterwards a '?' of the author's could not be told from a
        // converted one, and every later value would move by one place.
        if (CountPlaceholders(text) > 0)
            refuse(QStringLiteral("a statement with named parameters also has '?' ones: ") + text);
        PositionalText p = ToPositional(text);
        names = std::move(p.names);
        return std::move(p.text);
    };
    positional_.mssql = convert(named_.mssql, mssqlNames_);
    if (named_.sqlite) positional_.sqlite = convert(*named_.sqlite, sqliteNames_);
    for (const QString& name : mssqlNames_)
        if (!distinct_.contains(name)) distinct_ << name;
    if (named_.sqlite) {
        QStringList lite;
        for (const QString& name : sqliteNames_)
            if (!lite.contains(name)) lite << name;
        // Sorted copies are compared, since the engines may use the same names in a different
        // order.
        QStringList a = distinct_, b = lite;
        a.sort();
        b.sort();
        // A statement of the embedded database only has its names from there.
        if (named_.mssql.isEmpty()) distinct_ = lite;
        else if (a != b)
            refuse(QStringLiteral("the engines' texts name different parameters (%1; %2): %3")
                       .arg(distinct_.join(u' '), lite.join(u' '), named_.mssql));
    }
    // For the names A, B, A the distinct list is A, B and the indexes are 0, 1, 0.
    for (const QString& name : mssqlNames_) mssqlIndexes_.push_back(int(distinct_.indexOf(name)));
    for (const QString& name : sqliteNames_) sqliteIndexes_.push_back(int(distinct_.indexOf(name)));
}

// sql_ and indexes_ are references into the NamedSql, which must therefore outlive this object.
NamedStatement::NamedStatement(Connection& connection, const NamedSql& sql)
    : statement_(std::make_unique<Statement>(connection)),
      sql_(sql),
      indexes_(sql.valueIndexes(connection.engine())),
      values_(std::size_t(sql.distinctNames().size())) {
    statement_->setText(sql.positional());
}

// Defined here because the header only declares Statement, and unique_ptr needs the complete type
// to delete it.
NamedStatement::~NamedStatement() = default;

NamedStatement& NamedStatement::set(QStringView name, SqlValue value) {
    const qsizetype i = sql_.distinctNames().indexOf(name);
    if (i < 0) unknown(name.toString());
    values_[std::size_t(i)] = std::move(value);
    return *this;
}

NamedStatement& NamedStatement::set(QLatin1String name, SqlValue value) {
    const qsizetype i = sql_.distinctNames().indexOf(name);
    if (i < 0) unknown(QString(name));
    values_[std::size_t(i)] = std::move(value);
    return *this;
}

void NamedStatement::unknown(const QString& name) const {
    refuse(QStringLiteral("the statement has no parameter :") + name + QStringLiteral(": ") + sql_.named().mssql);
}

// The slots become unset, not NULL, so bind() refuses to run until each name used has a value
// again.
void NamedStatement::clear() {
    statement_->close();
    for (auto& v : values_) v.reset();
}

// Parameters are appended, so those of an earlier bind(), even one that stopped halfway, must go
// first.
Statement& NamedStatement::bind() {
    statement_->clearParameters();
    for (const int slot : indexes_) {
        const auto& v = values_[std::size_t(slot)];
        // An unset slot is refused, while SqlValue::null() is a value like any other and passes.
        if (!v)
            refuse(QStringLiteral("no value for the parameter :") + sql_.distinctNames()[slot] + QStringLiteral(" of: ") +
                   sql_.named().mssql);
        v->bindTo(*statement_);
    }
    return *statement_;
}

}  // namespace zldr::db
