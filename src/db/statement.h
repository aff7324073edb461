#pragma once
// A statement bound to one connection: its text, typed parameters, and a forward-only
// cursor over its result. Rows come from the engine as they are read, so a result of any
// size costs the memory of one row; openBuffered() reads a (small) result whole, for
// callers that need its record count or locate().
//
// Dependent results while a main result is open: SQLite serves any number of open
// results on one connection. FreeTDS serves one active result per connection, so on SQL
// Server a second open() while a result is still being read fails with a clear error;
// a command that merges a main result with dependent ones reads the dependent results on
// a second connection of its own (ExchangeContext::dependentDatabase()), or reads a small
// dependent set whole before it opens the main result.

#include "db/connection.h"
#include "db/sql.h"
#include "db/values.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zldr::db {

namespace detail {
class Cursor;
struct Param;
}  // namespace detail

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The text may hold several statements separated by line breaks; it runs as one batch.
    // Parameters are positional "?" placeholders, bound in order across the whole text.
    void setText(const QString& sql);
    // The twin's text for this connection's engine; DbError when it has none there.
    void setText(const Sql& sql);
    const QString& text() const { return text_; }
    void setCommandTimeout(int seconds) { timeout_ = seconds; }

    void clearParameters();
    void addText(const QString& value);
    void addInt(qint64 value);
    void addDecimal(double value);
    void addDateTime(const QDateTime& value);  // whole seconds; invalid: NULL
    void addNull();

    // Runs the text without a result set; yields the number of rows affected (of the
    // last statement of a batch that changed rows).
    int execute();
    // Runs the text and positions on the first row of its first result set; statements
    // of the text after that result run when the result is closed. A text without a
    // result opens empty.
    void open();
    // The same, with the whole result read at once: recordCount() and locate() work.
    void openBuffered();
    // Compiles the text against the database without running it (every statement of a
    // batch on the embedded engine; as far as the driver compiles at prepare on ODBC, see
    // detail::Session::prepare). DbError with the engine's message when it does not compile.
    void prepare();
    // Closes the result; statements of the text left after it run now (and may fail).
    void close();
    bool isOpen() const { return open_; }

    bool atEnd() const { return atEnd_; }
    void next();
    // Buffered results only.
    int recordCount() const;
    // Buffered results only: moves to the first row whose named column equals value
    // exactly; false (and the row stays) when none.
    [[nodiscard]] bool locate(const QString& column, const QString& value);

    int fieldCount() const;
    const QString& columnName(int index) const;
    QStringList columnNames() const;
    // The engine's value at a position of the current row; valid until the cursor moves.
    Value value(int index) const;
    Field field(int index) const;                               // by position, with its column name
    Field field(const QString& name) const;                     // error when missing
    std::optional<Field> findField(const QString& name) const;  // nothing when missing

private:
    void run(bool wantRows, bool buffered, int* affected);
    int columnIndex(const QString& name) const;
    void requireRow() const;
    [[noreturn]] void fail(const DbError& e) const;

    Connection& connection_;
    QString text_;
    std::vector<detail::Param> params_;
    int timeout_ = -1;
    std::unique_ptr<detail::Cursor> cursor_;
    bool open_ = false;
    bool atEnd_ = true;
    bool buffered_ = false;
};

}  // namespace zldr::db
