#pragma once
// A statement in both dialects, side by side; the SQL Server text is the reference.
// Every command family and the schema keep theirs in one list (a StatementList) that
// the statement catalogue test walks: each SQLite text is prepared against a database
// built by the real schedule, each SQL Server text is parsed as T-SQL, and the two
// texts of a pair must have the same number of '?' placeholders.

#include <QString>

#include <optional>
#include <vector>

namespace zldr::db {

enum class Engine { Sqlite, Mssql };

struct Sql {
    QString mssql;
    std::optional<QString> sqlite;  // nothing: the statement does not run on SQLite

    Sql lite(QString text) const {
        Sql s = *this;
        s.sqlite = std::move(text);
        return s;
    }
    // The text to run on engine, or null when it does not run there.
    const QString* textFor(Engine engine) const {
        if (engine == Engine::Mssql) return &mssql;
        return sqlite ? &*sqlite : nullptr;
    }
};

inline Sql ms(QString sqlServerText) { return Sql{std::move(sqlServerText), std::nullopt}; }
inline Sql same(QString text) { return Sql{text, text}; }
inline Sql twin(QString sqlServerText, QString sqliteText) {
    return Sql{std::move(sqlServerText), std::move(sqliteText)};
}

// One statement of the catalogue: where it belongs and what it is called there.
struct CatalogueEntry {
    QString family;  // "schema", "protocol", a handler family
    QString name;    // e.g. the schema step name, or the statement's role
    Sql sql;
};
using StatementList = std::vector<CatalogueEntry>;

// Counts '?' placeholders outside string literals, quoted names and comments.
int CountPlaceholders(const QString& text);
// The text with those placeholders written as named parameters: prefix + 1, 2, ...
// ("@p1, @p2" for a T-SQL batch that declares them).
QString NamePlaceholders(const QString& text, const QString& prefix = QStringLiteral("@p"));

}  // namespace zldr::db
