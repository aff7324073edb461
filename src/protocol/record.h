#pragma once
// Reply encoding: a query row as one line of "<NAME>value</NAME>" fields, and the tag
// reader for the terminal's request lines.

#include "db/database.h"
#include "protocol/formats.h"

#include <QString>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zldr {

// The record lines of one open result. The column tags and the regional forms are
// worked out once; each line is then built straight from the engine's values as UTF-8.
class RecordLine {
public:
    // columns: how many leading columns of the result make the line (all when negative);
    // a result may carry a trailing column for its reader only, e.g. a merge key.
    RecordLine(const db::Statement& query, const RegionalSettings& regional, int columns = -1);
    // The current row's line, UTF-8 without CR LF; valid until the next call. Throws
    // when a value cannot be turned into text (a "DATE" column that holds no date).
    std::string_view build();
    QString text();

private:
    struct Column {
        std::string open, close;
        bool date = false;  // named exactly "DATE": always a date-time
    };
    void appendValue(const db::Value& v, bool date);
    void appendDefaultDateTime(const db::DateTime& v);
    void put(std::string_view bytes) {
        if (size_ + bytes.size() > line_.size()) grow(bytes.size());
        std::memcpy(line_.data() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void grow(std::size_t more);

    const db::Statement& query_;
    std::vector<Column> columns_;
    std::string decimal_;
    DateFormat shortDate_, longTime_, wire_;
    std::string line_, value_, cleaned_;
    std::size_t size_ = 0;
};

// Takes CR, LF and TAB out, then blanks and control characters off both ends.
QString CleanValue(const QString& value);

// The record line of the statement's current row, columns in query order.
[[nodiscard]] QString RowToLine(const db::Statement& query, const RegionalSettings& regional = {});

// The text between the first "<name>" and the first "</name>"; empty when either is
// missing or the closing tag comes first. Case-sensitive.
QString TagValue(const QString& line, const QString& name);

}  // namespace zldr
