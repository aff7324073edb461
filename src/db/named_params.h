#pragma once
// Named parameters on top of the positional binding of db::Statement. A statement with
// more than a few values names them in its text, ":NAME" (a letter or '_' first, then
// letters, digits and '_'; outside literals, quoted names and comments), and is kept as a
// NamedSql. Before a statement is prepared every placeholder becomes '?', on both engines,
// so the engines (ODBC in particular) still bind by position; the binder puts each value
// where its name stands, as often as the name occurs, and refuses a name the text does not
// have and a placeholder left without a value.
//
//   const db::NamedSql kInsert(db::Sql::forBoth([](const db::Dialect& d) {
//       return "insert into " + d.table("DEV") + " (IDN, PRF) values (:IDN, :PRF)";
//   }));
//   db::NamedStatement q(connection, kInsert);
//   q.set("IDN", db::SqlValue::text(id)).set("PRF", db::SqlValue::null());
//   q.bind().execute();

#include "db/sql.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace zldr::db {

class Connection;
class Statement;

// A value bound to a statement parameter.
class SqlValue {
public:
    SqlValue() = default;  // NULL
    static SqlValue null() { return SqlValue(); }
    static SqlValue text(QString v) { return SqlValue(std::move(v)); }
    static SqlValue integer(qint64 v) { return SqlValue(v); }
    static SqlValue decimal(double v) { return SqlValue(v); }
    static SqlValue dateTime(QDateTime v);  // invalid: NULL

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    // Adds the value as the statement's next positional parameter.
    void bindTo(Statement& statement) const;

private:
    using Value = std::variant<std::monostate, QString, qint64, double, QDateTime>;
    template <class T>
    explicit SqlValue(T v) : value_(std::move(v)) {}
    Value value_;
};

// A text with its named placeholders replaced by '?', and the names in the order of the
// placeholders (a name occurs once per placeholder). A text without names has none.
struct PositionalText {
    QString text;
    QStringList names;
};
[[nodiscard]] PositionalText ToPositional(const QString& namedText);

// A statement with named placeholders, for both engines, converted once.
class NamedSql {
public:
    // std::logic_error when a text also holds '?' placeholders, or the two texts do not
    // name the same parameters.
    explicit NamedSql(Sql named);

    // As written, for the statement catalogue.
    const Sql& named() const { return named_; }
    // With '?' placeholders, as the engines get it.
    const Sql& positional() const { return positional_; }
    // The names of the placeholders of an engine's text, in order.
    const QStringList& names(Engine engine) const {
        return engine == Engine::Mssql ? mssqlNames_ : sqliteNames_;
    }
    // Each name once, in the order of first appearance in the SQL Server text.
    const QStringList& distinctNames() const { return distinct_; }
    // For each placeholder of an engine's text, the index of its name in distinctNames().
    const std::vector<int>& valueIndexes(Engine engine) const {
        return engine == Engine::Mssql ? mssqlIndexes_ : sqliteIndexes_;
    }

private:
    Sql named_;
    Sql positional_;
    QStringList mssqlNames_, sqliteNames_, distinct_;
    std::vector<int> mssqlIndexes_, sqliteIndexes_;
};

// A statement of a NamedSql on a connection, its values given by name.
class NamedStatement {
public:
    NamedStatement(Connection& connection, const NamedSql& sql);
    ~NamedStatement();
    NamedStatement(const NamedStatement&) = delete;
    NamedStatement& operator=(const NamedStatement&) = delete;

    // The value of a name; std::logic_error when the text has no such placeholder.
    NamedStatement& set(QStringView name, SqlValue value);
    NamedStatement& set(QLatin1String name, SqlValue value);
    // Closes an open result and forgets every value given, for the next run.
    void clear();
    // The statement with its parameters replaced by the values in placeholder order, to
    // be run; std::logic_error naming the first placeholder without a value.
    [[nodiscard]] Statement& bind();
    Statement& statement() { return *statement_; }

private:
    [[noreturn]] void unknown(const QString& name) const;

    std::unique_ptr<Statement> statement_;
    const NamedSql& sql_;
    const std::vector<int>& indexes_;                // of the engine's placeholders
    std::vector<std::optional<SqlValue>> values_;  // by distinct name
};

}  // namespace zldr::db
