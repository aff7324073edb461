/*
 * Pins the text rules for talking to a terminal: pulling a tagged value out of a received line,
 * cleaning text, writing numbers and dates, and turning a database row into a tagged record line.
 * The first tests call the conversion functions directly with tables of inputs and expected texts.
 * The fixture further down runs queries on a temporary SQLite file and passes the current row
 * through RowToLine, where the same rules meet column names and types. Regional settings are
 * handed in by value or read from a settings file in a temporary folder.
 */
#include "protocol/record.h"

#include "db/database.h"
#include "host/paths.h"
#include "host/settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <random>

using namespace zldr;

namespace {

// The first complete element of the asked name wins, so "12" is taken before "13". A lone opening
// or closing tag, a closing tag ahead of the opening one, and a name in other case all yield an
// empty text, the same as an empty element. The whole tag has to match: asking for IDN passes over
// <ID>.
TEST(TagValue, Table) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"<IDN>12</IDN><IDN>13</IDN>", "IDN", "12"},
        {"<IDN></IDN>", "IDN", ""},
        {"</IDN><IDN>5", "IDN", ""},
        {"</IDN>", "IDN", ""},
        {"<IDN>5", "IDN", ""},
        {"<idn>12</idn>", "IDN", ""},
        {"<TYPE>IN</TYPE><NUMBER> 7 </NUMBER>", "NUMBER", " 7 "},  // taken unchanged
        {"<A><B>x</B></A>", "A", "<B>x</B>"},
        {"<ID>1</ID><IDN>2</IDN>", "IDN", "2"},
        {"", "IDN", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagValue(QString::fromUtf8(c.line), c.name), QString::fromUtf8(c.value)) << c.line;
    EXPECT_EQ(TagValue(QString::fromUtf8("<NM>Молоко</NM>"), "NM"), QString::fromUtf8("Молоко"));
}

TEST(CleanValue, RemovesBreaksAndTrims) {
    // Breaks are removed, not replaced by a blank, so the letters around them join up.
    EXPECT_EQ(CleanValue("a\tb\r\nc"), "abc");
    EXPECT_EQ(CleanValue("  Milk  "), "Milk");
    // Control characters at the ends go together with the blanks beside them, while the blank
    // between x and y stays.
    EXPECT_EQ(CleanValue(QString("\x01 x y \x1f")), "x y");
    EXPECT_EQ(CleanValue(" \t\r\n"), "");
}

TEST(Formats, FloatText) {
    // Numbers carry at most 15 significant digits, which hides binary noise: 0.1 + 0.2 is stored
    // as 0.30000000000000004 and comes out as "0,3". The exponent form starts below 0.0001, has no
    // plus sign and no padding zeros, and negative zero loses its sign.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {12.5, "12,5"}, {0, "0"}, {-0.0, "0"}, {-3.25, "-3,25"}, {100, "100"},
        {0.1 + 0.2, "0,3"}, {1.0 / 3, "0,333333333333333"}, {0.0001, "0,0001"},
        {0.00001, "1E-5"}, {1.5e-7, "1,5E-7"}, {1e20, "1E20"}, {123456789012345.0, "123456789012345"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatText(c.v, u','), c.text) << c.v;
    EXPECT_EQ(FloatText(12.5, u'.'), "12.5");
}

// The fast path (shortest digits) must give exactly what "%.15g" gives, at every
// magnitude: compared with the C library for many values.
TEST(Formats, FloatTextIsPrintfGeneral15) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<int> cents(0, 100000000);
    auto reference = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", v);
        QString t = QString::fromLatin1(buf);
        const qsizetype e = t.indexOf(u'e');
        // The C library pads and signs its exponent; going through an integer drops both, so
        // "1e-05" becomes "1E-5" and "1e+20" becomes "1E20".
        if (e >= 0) t = t.left(e) + u'E' + QString::number(t.mid(e + 1).toInt());
        if (t == "-0") t = "0";
        return t.replace(u'.', u',');
    };
    // Odd rounds take a whole number of cents up to 1000000.00, even rounds a mantissa scaled by a
    // power of ten from -30 to 30. The assertion stops at the first mismatch instead of printing
    // thousands.
    for (int i = 0; i < 200000; ++i) {
        // Prices as they are stored (few decimals), and doubles of any size.
        const double v = i % 2 ? cents(random) / 100.0 : mantissa(random) * std::pow(10.0, exponent(random));
        ASSERT_EQ(FloatText(v, u','), reference(v)) << v;
    }
}

// The conversion has to work on the digits themselves: 123456789012345678.1234 has 22 of them,
// more than a double can hold, and all must survive. Surplus zeros at both ends go, a missing
// leading zero is added, and text that is no number comes back unchanged.
TEST(Formats, DecimalText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"12.5000", "12,5"}, {"12.0000", "12"}, {"0012.50", "12,5"}, {"-.5", "-0,5"},
        {"-0.000", "0"}, {".25", "0,25"}, {"7", "7"}, {"123456789012345678.1234", "123456789012345678,1234"},
        {"abc", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecimalText(c.in, u','), c.out) << c.in;
}

TEST(Formats, DateTimeTexts) {
    const QDateTime dt(QDate(2024, 3, 5), QTime(14, 7, 9));
    const RegionalSettings r;
    EXPECT_EQ(WireDateTimeText(dt), "05.03.2024 14:07:09");
    EXPECT_EQ(DefaultDateTimeText(dt, r), "05.03.2024 14:07:09");
    // A time of exactly midnight is left out of the default text, but the wire text below keeps
    // it.
    EXPECT_EQ(DefaultDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), r), "05.03.2024");
    // The slash stands for the date separator, here a dash. "m" is the month after the day but the
    // minutes after the hour, so "mm" gives 07 and not 03.
    EXPECT_EQ(FormatDateTimeText("d/m/yy h:mm", dt, {u',', {}, {}, u'-', u':'}), "5-3-24 14:07");
    // Quoted text is copied as it stands, "nn" is the minutes in any position, and "zzz" pads 42
    // milliseconds to 042.
    EXPECT_EQ(FormatDateTimeText("yyyy\"г.\" hh:nn:ss.zzz", dt.addMSecs(42)), QString::fromUtf8("2024г. 14:07:09.042"));
    EXPECT_EQ(WireDateTimeText(ZeroDateTime()), "30.12.1899 00:00:00");
}

TEST(Formats, ParseTerminalDateTime) {
    EXPECT_EQ(ParseTerminalDateTime("05.03.2024 14:07:09"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    // Day, month and hour may have one digit, and seconds may be missing; the next case leaves out
    // the time altogether and gets midnight.
    EXPECT_EQ(ParseTerminalDateTime("5.3.2024 4:07"), QDateTime(QDate(2024, 3, 5), QTime(4, 7)));
    EXPECT_EQ(ParseTerminalDateTime("05.03.2024"), QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    for (const char* bad : {"", "2024-03-05 14:07:09", "32.01.2024", "05.03.2024 25:00:00", "x"})
        EXPECT_THROW(static_cast<void>(ParseTerminalDateTime(bad)), Error) << bad;
}

TEST(RegionalSettings, DefaultsAndSettingsFileOverrides) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Paths must point at the temporary home before the first read, so that the defaults are seen
    // with no setting written.
    InitPaths(home.path(), "zldrserver");
    const RegionalSettings defaults = RegionalSettings::FromSettings();
    EXPECT_EQ(defaults.decimalSeparator, u',');
    EXPECT_EQ(defaults.shortDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(defaults.longTimeFormat, "hh:nn:ss");

    ASSERT_TRUE(WriteMainSetting("DecimalSeparator", "."));
    ASSERT_TRUE(WriteMainSetting("ShortDateFormat", "yyyy-mm-dd"));
    ASSERT_TRUE(WriteMainSetting("LongTimeFormat", "hh.nn"));
    // Settings are read afresh here; the object filled earlier keeps the defaults.
    const RegionalSettings r = RegionalSettings::FromSettings();
    EXPECT_EQ(FloatText(12.5, r.decimalSeparator), "12.5");
    EXPECT_EQ(DefaultDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), r), "2024-03-05 14.07");
}

// Record lines from a real query on the embedded engine.
class RecordLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db::ConnectionInfo info;
        info.engine = db::Engine::Sqlite;
        info.sqliteFile = dir_.filePath("record.sqlite");
        info.databaseName = "record";
        connection_ = std::make_unique<db::Connection>(info);
        connection_->open();
    }

    // Runs one query and formats its first row. The query must return a row, and every call uses
    // its own statement on the shared connection.
    QString line(const QString& sql, const RegionalSettings& r = {}) {
        db::Statement q(*connection_);
        q.setText(sql);
        q.open();
        EXPECT_FALSE(q.atEnd());
        return RowToLine(q, r);
    }

    // Declared before the connection, so it is destroyed after it: the database is closed before
    // its folder is removed.
    QTemporaryDir dir_;
    std::unique_ptr<db::Connection> connection_;
};

TEST_F(RecordLineTest, ColumnsInOrderWithRegionalNumbers) {
    // A text column keeps its leading zeros even when it looks like a number; trailing blanks go.
    EXPECT_EQ(line("select '0042' as idn, 'Milk  ' as name, 12.5 as price"),
              "<IDN>0042</IDN><NAME>Milk</NAME><PRICE>12,5</PRICE>");
    // Null and an empty text cannot be told apart in the line: both give an empty element.
    EXPECT_EQ(line("select 7 as count, null as nm_warehouse, '' as e"),
              "<COUNT>7</COUNT><NM_WAREHOUSE></NM_WAREHOUSE><E></E>");
    EXPECT_EQ(line("select 'a' || char(9) || 'b' || char(13) || char(10) || 'c' as v"), "<V>abc</V>");
    RegionalSettings dot;
    dot.decimalSeparator = u'.';
    EXPECT_EQ(line("select 12.5 as price", dot), "<PRICE>12.5</PRICE>");
}

TEST_F(RecordLineTest, DateColumnsAndStoredDateTimes) {
    // A column named DATE is written in the wire format, other date-times in the regional one;
    // with default settings the two agree unless the time is midnight.
    EXPECT_EQ(line("select '2024-03-05 14:07:09' as DATE, '2024-03-05 14:07:09' as DT"),
              "<DATE>05.03.2024 14:07:09</DATE><DT>05.03.2024 14:07:09</DT>");
    // Midnight drops the time of an ordinary date-time column, never of "DATE".
    EXPECT_EQ(line("select '2024-03-05 00:00:00' as DATE, '2024-03-05 00:00:00' as DT"),
              "<DATE>05.03.2024 00:00:00</DATE><DT>05.03.2024</DT>");
    // A null DATE is written as the zero date instead of an empty element.
    EXPECT_EQ(line("select null as DATE"), "<DATE>30.12.1899 00:00:00</DATE>");
    // The rule needs the name in upper case; near shapes of the stored text stay text.
    EXPECT_EQ(line("select '2024-03-05 00:00:00' as date, '2024-03-05 14:07' as t"),
              "<DATE>05.03.2024</DATE><T>2024-03-05 14:07</T>");
    RegionalSettings us;
    us.shortDateFormat = "mm/dd/yyyy";
    us.dateSeparator = u'/';
    us.longTimeFormat = "h:nn";
    // Regional formats change DT, including the dropped seconds and the one-digit hour, and leave
    // DATE as it was.
    EXPECT_EQ(line("select '2024-03-05 04:07:09' as DT, '2024-03-05 04:07:09' as DATE", us),
              "<DT>03/05/2024 4:07</DT><DATE>05.03.2024 04:07:09</DATE>");
}

TEST_F(RecordLineTest, ColumnNamesUpperCasedFully) {
    // Upper-casing can lengthen a name: the sharp s becomes SS, so the tag has one letter more
    // than the column.
    EXPECT_EQ(line(QString::fromUtf8("select 1 as \"имя\", 2 as \"straße\"")),
              QString::fromUtf8("<ИМЯ>1</ИМЯ><STRASSE>2</STRASSE>"));
}

TEST_F(RecordLineTest, UnreadableDateFailsTheLine) {
    db::Statement q(*connection_);
    q.setText("select 'not a date' as DATE");
    q.open();
    try {
        static_cast<void>(RowToLine(q));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // A value the database holds, not one the terminal sent.
        EXPECT_EQ(e.kind(), ErrorKind::Database);
        EXPECT_EQ(e.message(), "'not a date' is not a valid date and time");
    }
}

}  // namespace
