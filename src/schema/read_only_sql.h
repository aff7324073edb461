#pragma once
// The words of a statement text, and from them whether the text only reads: what the
// schema's dry run lets through to the database. The judgement is by words, so it errs
// on the side of refusing: a query that names a writing keyword anywhere (outside
// literals, quoted names and comments) is not taken for a query.

#include <QString>
#include <QStringList>

#include <vector>

namespace zldr::schema {

struct SqlToken {
    enum class Kind {
        Word,    // a keyword, a plain name, a number, a @variable
        Name,    // a quoted or bracketed name; text without its quotes
        Text,    // a string literal as written (N'...' included)
        Symbol,  // one character: ( ) , . ; = ...
    };
    Kind kind = Kind::Word;
    QString text;
    qsizetype begin = 0;  // where it starts and ends in the text
    qsizetype end = 0;

    bool isWord(const char* upperWord) const;
    bool isSymbol(char c) const { return kind == Kind::Symbol && text == QLatin1Char(c); }
};

// The tokens of a text; blanks and comments are left out.
std::vector<SqlToken> SqlTokens(const QString& text);

// The statements of a text, split at the semicolons between them, each trimmed; empty
// ones left out. (Not for trigger bodies, whose statements end in semicolons too.)
QStringList SplitStatements(const QString& text);

// One statement that begins with SELECT or WITH and names none of the words that write,
// lock, call, declare or end a transaction (INSERT, UPDATE, DELETE, MERGE, CREATE,
// ALTER, DROP, EXEC, INTO, SET, BEGIN, COMMIT, PRAGMA, ...).
bool IsReadOnlyQuery(const QString& text);

// The first line of a text, shortened to at most width characters: how a statement is
// named in a report.
QString FirstLine(const QString& text, int width = 100);

}  // namespace zldr::schema
