// The pure parts of the shop-floor commands: the wrong-PIN limit per address, the PIN's
// place in the log, the answer to a right PIN, terminal versions and request numbers.

#include "handlers/request_values.h"
#include "handlers/shelf_life.h"
#include "handlers/stock_queries.h"

#include <gtest/gtest.h>

using namespace zldr;
using namespace std::chrono_literals;

namespace {

TEST(PinAttempts, TenWrongWithinAMinuteRefuseThatAddressForAMinute) {
    PinAttempts a;
    const auto t0 = PinAttempts::Clock::time_point{} + 1h;
    // Nine wrong PINs within the minute; the first one then falls out of it.
    EXPECT_FALSE(a.failed("10.0.0.1", t0));
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(a.failed("10.0.0.1", t0 + 50s + i * 1s)) << i;
    EXPECT_FALSE(a.failed("10.0.0.1", t0 + 61s));
    EXPECT_FALSE(a.blocked("10.0.0.1", t0 + 61s));
    // The tenth inside the window starts the refusal, once.
    EXPECT_TRUE(a.failed("10.0.0.1", t0 + 62s));
    EXPECT_TRUE(a.blocked("10.0.0.1", t0 + 63s));
    EXPECT_FALSE(a.failed("10.0.0.1", t0 + 63s));
    EXPECT_TRUE(a.blocked("10.0.0.1", t0 + 121s));
    // Other addresses are not concerned; the refusal ends after the minute, counting anew.
    EXPECT_FALSE(a.blocked("10.0.0.2", t0 + 63s));
    EXPECT_FALSE(a.blocked("10.0.0.1", t0 + 122s));
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(a.failed("10.0.0.1", t0 + 122s));
    EXPECT_TRUE(a.failed("10.0.0.1", t0 + 123s));
    // Long-quiet addresses are forgotten, which changes nothing for them.
    EXPECT_FALSE(a.failed("10.0.0.3", t0 + 1h));
    EXPECT_FALSE(a.blocked("10.0.0.1", t0 + 1h));
}

TEST(PinCheck, AnswerAndLogForm) {
    EXPECT_EQ(PinReplyText(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 59))), "050320241407");
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {
        {"<IDN_GOODS_GROUP>4711</IDN_GOODS_GROUP><IDN_WAREHOUSE>W</IDN_WAREHOUSE>",
         "<IDN_GOODS_GROUP>***</IDN_GOODS_GROUP><IDN_WAREHOUSE>W</IDN_WAREHOUSE>"},
        // An empty PIN hides nothing.
        {"<IDN_GOODS_GROUP></IDN_GOODS_GROUP>", "<IDN_GOODS_GROUP></IDN_GOODS_GROUP>"},
        // Only the value the check reads: up to the first closing tag.
        {"<IDN_GOODS_GROUP>12<IDN_GOODS_GROUP>34</IDN_GOODS_GROUP>", "<IDN_GOODS_GROUP>***</IDN_GOODS_GROUP>"},
        {"<IDN_WAREHOUSE>W</IDN_WAREHOUSE>", "<IDN_WAREHOUSE>W</IDN_WAREHOUSE>"},
        {"</IDN_GOODS_GROUP><IDN_GOODS_GROUP>5", "</IDN_GOODS_GROUP><IDN_GOODS_GROUP>5"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskedPinRequest(c.line), c.logged) << c.line;
}

TEST(ShelfLifeList, TerminalVersionNumbers) {
    EXPECT_EQ(SoftwareVersionNumber("1.4.276"), 14276);
    EXPECT_EQ(SoftwareVersionNumber("1.4.275"), kKeepAliveVersion);
    EXPECT_EQ(SoftwareVersionNumber(""), 0);
    EXPECT_THROW(static_cast<void>(SoftwareVersionNumber("1.4.x")), Error);
}

TEST(RequestValues, NumbersAndDatesOrNothing) {
    EXPECT_EQ(request::Integer("N", " 3 "), 3);
    EXPECT_EQ(request::Integer("N", "-1"), -1);
    EXPECT_EQ(request::Integer("N", ""), std::nullopt);
    EXPECT_THROW(static_cast<void>(request::Integer("N", "1.5")), Error);
    EXPECT_EQ(request::Decimal("W", "0,25"), 0.25);
    EXPECT_EQ(request::Decimal("W", "2.5"), 2.5);
    EXPECT_EQ(request::Decimal("W", " "), std::nullopt);
    EXPECT_THROW(static_cast<void>(request::Decimal("W", "nan")), Error);
    EXPECT_THROW(static_cast<void>(request::Decimal("W", "1,5,0")), Error);
    EXPECT_EQ(request::Date("D", "1.2.2024 8:05"), QDateTime(QDate(2024, 2, 1), QTime(8, 5)));
    EXPECT_EQ(request::Date("D", ""), std::nullopt);
    try {
        static_cast<void>(request::Date("LAST_DATE", "31.02.2024"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TerminalInput);
        EXPECT_STREQ(e.what(), "LAST_DATE: \"31.02.2024\" is not a date");
    }
}

}  // namespace
