/*
 * Sends a text and its typed parameters to the connection's session and walks the result through a
 * cursor. execute() and both opens go through run(), which closes the previous result first and
 * then reads one row ahead, so the end flag is settled before a caller asks for it. The field
 * readers take their values from the row the cursor stands on. Parameters are added in placeholder
 * order and survive setText() and close(), so a text with other placeholders needs
 * clearParameters() first. Engine errors leave through fail(), which attaches the text.
 */
#include "db/statement.h"

#include "db/engine.h"

namespace zldr::db {

using detail::Param;

namespace {

// A result read whole from another one: the buffered cursor.
class BufferedCursor final : public detail::Cursor {
public:
    // Each value is copied into an OwnedValue because the source's views die at its next fetch.
    // The source is read to its end but not finished here; run() does that.
    explicit BufferedCursor(detail::Cursor& source) {
        columns_ = source.columns();
        const std::size_t n = columns_.size();
        while (source.fetch()) {
            std::vector<detail::OwnedValue> row(n);
            for (std::size_t i = 0; i < n; ++i) row[i].assign(source.value(int(i)));
            rows_.push_back(std::move(row));
        }
    }
    // The end position is the row count, and repeated calls stay there. With 2 rows pos_ goes -1,
    // 0, 1, then 2 with false; an empty result goes from -1 straight to 0 with false.
    bool fetch() override {
        if (pos_ + 1 >= int(rows_.size())) {
            pos_ = int(rows_.size());
            return false;
        }
        ++pos_;
        return true;
    }
    Value value(int column) const override { return rows_[std::size_t(pos_)][std::size_t(column)].view(); }
    void finish() override {}
    int rowCount() const override { return int(rows_.size()); }
    bool seek(int row) override {
        if (row < 0 || row >= int(rows_.size())) return false;
        pos_ = row;
        return true;
    }
    int position() const override { return pos_; }

private:
    std::vector<std::vector<detail::OwnedValue>> rows_;
    // -1 before the first fetch, a row index while on a row, the row count after the last one.
    int pos_ = -1;
};

}  // namespace

Statement::Statement(Connection& connection) : connection_(connection) {}

// An open result is dropped without running what is left of its text: a statement
// that goes out of scope while an error unwinds must not go on changing data.
Statement::~Statement() = default;

void Statement::setText(const QString& sql) {
    // Closing comes first because it can run the rest of the old text: if that fails, the error
    // carries the old text and the new one is not taken.
    close();
    text_ = sql;
}

void Statement::setText(const Sql& sql) {
    const QString* t = sql.textFor(connection_.engine());
    if (!t) throw DbError(QStringLiteral("The statement has no text for this database engine"), sql.mssql);
    setText(*t);
}

void Statement::clearParameters() { params_.clear(); }

void Statement::addText(const QString& value) {
    Param p;
    p.kind = Param::Kind::Text;
    // A null QString is bound as empty text, not as NULL; a NULL needs addNull().
    p.text = value.isNull() ? QStringLiteral("") : value;
    params_.push_back(std::move(p));
}

void Statement::addInt(qint64 value) {
    Param p;
    p.kind = Param::Kind::Integer;
    p.integer = value;
    params_.push_back(std::move(p));
}

void Statement::addDecimal(double value) {
    Param p;
    p.kind = Param::Kind::Real;
    p.real = value;
    params_.push_back(std::move(p));
}

void Statement::addDateTime(const QDateTime& value) {
    // The NULL still takes this value's place, so later placeholders keep their parameters.
    if (!value.isValid()) return addNull();
    Param p;
    p.kind = Param::Kind::DateTime;
    // Whole seconds on both engines, so a value reads back as it was stored.
    p.dateTime = DateTime::fromQDateTime(value);
    p.dateTime.msec = 0;
    params_.push_back(std::move(p));
}

void Statement::addNull() { params_.emplace_back(); }

[[noreturn]] void Statement::fail(const DbError& e) const {
    // An error that already names its SQL, or reports a lost connection, passes unchanged; any
    // other is rebuilt with this statement's text.
    if (!e.sql().isEmpty() || e.connectionFailure()) throw e;
    throw DbError(e.message(), text_);
}

void Statement::run(bool wantRows, bool buffered, int* affected) {
    close();
    detail::Session& s = connection_.session();
    // A negative timeout_ means none was set here, so the connection's applies; 0 is passed on as
    // given.
    const int timeout = timeout_ >= 0 ? timeout_ : connection_.commandTimeout();
    try {
        std::unique_ptr<detail::Cursor> r = s.run(text_, params_, timeout, wantRows, affected);
        if (!wantRows) return;
        open_ = true;
        buffered_ = buffered;
        if (!r) {
            // A text without a result opens empty.
            atEnd_ = true;
            return;
        }
        // The source is finished as soon as its rows are copied, so statements after the first
        // result run during openBuffered() and their errors surface here, not at close().
        if (buffered) {
            auto whole = std::make_unique<BufferedCursor>(*r);
            r->finish();
            r = std::move(whole);
        }
        cursor_ = std::move(r);
        atEnd_ = !cursor_->fetch();
    } catch (const DbError& e) {
        // The cursor is dropped without finish(), so the rest of a failed text does not run.
        // atEnd_ is still true from close(), as a throwing fetch() never assigns it.
        cursor_.reset();
        open_ = false;
        buffered_ = false;
        fail(e);
    }
}

int Statement::execute() {
    int affected = 0;
    run(false, false, &affected);
    return affected;
}

void Statement::open() { run(true, false, nullptr); }

void Statement::prepare() {
    close();
    detail::Session& s = connection_.session();
    try {
        s.prepare(text_, timeout_ >= 0 ? timeout_ : connection_.commandTimeout());
    } catch (const DbError& e) {
        fail(e);
    }
}

void Statement::openBuffered() { run(true, true, nullptr); }

void Statement::close() {
    if (cursor_) connection_.checkThread();
    atEnd_ = true;
    buffered_ = false;
    open_ = false;
    if (!cursor_) return;
    // The cursor leaves the member before finish() can throw: the statement is then already
    // closed, and a second close() does nothing.
    std::unique_ptr<detail::Cursor> r = std::move(cursor_);
    try {
        r->finish();
    } catch (const DbError& e) {
        fail(e);
    }
}

void Statement::next() {
    if (atEnd_ || !cursor_) return;
    connection_.checkThread();
    try {
        atEnd_ = !cursor_->fetch();
    } catch (const DbError& e) {
        // A result that failed reads no further: it ends here, as a failed open does.
        atEnd_ = true;
        open_ = false;
        buffered_ = false;
        cursor_.reset();
        fail(e);
    }
}

int Statement::recordCount() const {
    if (!buffered_) throw DbError(QStringLiteral("The record count needs a buffered result"), text_);
    return cursor_ ? cursor_->rowCount() : 0;
}

// Searches from row 0 wherever the cursor stands, comparing the text form with case. A decimal
// stored as "12.5000" is not found by "12.5", and an empty value also matches NULL, whose text is
// empty.
bool Statement::locate(const QString& column, const QString& value) {
    if (!buffered_) throw DbError(QStringLiteral("Locate needs a buffered result"), text_);
    const int col = columnIndex(column);
    if (col < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(column), text_);
    if (!cursor_) return false;
    const int here = cursor_->position();
    for (int r = 0; r < cursor_->rowCount(); ++r) {
        cursor_->seek(r);
        if (Field(QString(), cursor_->value(col), false).asText() == value) {
            atEnd_ = false;
            return true;
        }
    }
    // After a vain search the cursor stands on the last row. If it was at the end before, seek()
    // would refuse that position, so one fetch() steps back onto it; atEnd_ was never touched.
    if (here >= 0 && here < cursor_->rowCount()) cursor_->seek(here);
    else cursor_->fetch();  // stays at the end
    return false;
}

int Statement::fieldCount() const { return cursor_ ? int(cursor_->columns().size()) : 0; }

const QString& Statement::columnName(int index) const {
    if (!cursor_ || index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 is out of range").arg(index), text_);
    return cursor_->columns()[std::size_t(index)].name;
}

QStringList Statement::columnNames() const {
    QStringList names;
    if (cursor_)
        for (const auto& c : cursor_->columns()) names << c.name;
    return names;
}

// Names compare without case and the first of several equal names wins; -1 also when there is no
// cursor.
int Statement::columnIndex(const QString& name) const {
    if (!cursor_) return -1;
    const auto& cols = cursor_->columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

void Statement::requireRow() const {
    if (!open_) throw DbError(QStringLiteral("The statement is not open"), text_);
    if (atEnd_) throw DbError(QStringLiteral("There is no current row"), text_);
}

Value Statement::value(int index) const {
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Field index %1 is out of range").arg(index), text_);
    // A valid index is not enough: at the end the columns are still known, but a buffered cursor
    // would read beyond its rows.
    requireRow();
    return cursor_->value(index);
}

Field Statement::field(int index) const {
    const Value v = value(index);
    const detail::Column& c = cursor_->columns()[std::size_t(index)];
    return Field(c.name, v, c.numeric);
}

Field Statement::field(const QString& name) const {
    const int index = columnIndex(name);
    if (index < 0) throw DbError(QStringLiteral("Field '%1' not found").arg(name), text_);
    return field(index);
}

// Only a missing column gives nothing. A NULL comes back as a Field, and a known column without a
// current row still throws.
std::optional<Field> Statement::findField(const QString& name) const {
    const int index = columnIndex(name);
    if (index < 0) return std::nullopt;
    return field(index);
}

}  // namespace zldr::db
