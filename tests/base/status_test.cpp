/*
 * Checks how errors travel as values: a Status carries a kind and a message and can be raised as
 * an Error, a Result holds either a value or such a Status, and a ThreadRole ends the process when
 * the wrong thread calls.
 */
#include "base/status.h"
#include "base/thread_annotations.h"

#include <gtest/gtest.h>

#include <thread>

namespace zldr {
namespace {

Result<int> parsePort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    // Text that is no number fails on ok; "70000" converts but exceeds 65535.
    if (!ok || port < 1 || port > 65535) return Status::refused(QStringLiteral("PORT ") + text + " is out of range");
    return port;
}

TEST(Status, CarriesKindMessageAndContext) {
    EXPECT_TRUE(Status::ok().isOk());
    // The context goes in front exactly as given, so it brings its own colon and blank.
    const Status s = Status::io(QStringLiteral("disk full")).withContext(QStringLiteral("writing the unit: "));
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.kind(), ErrorKind::Io);
    EXPECT_EQ(s.message(), QStringLiteral("writing the unit: disk full"));
    try {
        s.raise();
        FAIL() << "raise() returned";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Io);
        EXPECT_EQ(ErrorMessage(e), s.message());
    }

    const Result<int> good = parsePort(QStringLiteral("6001"));
    ASSERT_TRUE(good.isOk());
    EXPECT_EQ(*good, 6001);
    const Result<int> bad = parsePort(QStringLiteral("70000"));
    ASSERT_FALSE(bad.isOk());
    EXPECT_EQ(bad.status().kind(), ErrorKind::Refused);
    EXPECT_EQ(bad.valueOr(0), 0);
}

TEST(ThreadRoleDeathTest, AnotherThreadIsStopped) {
    ThreadRole role;
    role.checkThread("owner");  // the making thread passes
    // The statement runs in a child process, so the abort does not end the test program.
    EXPECT_DEATH(std::thread([&role] { role.checkThread("ThreadRoleTest"); }).join(),
                 "ThreadRoleTest called from a thread it does not belong to");
}

}  // namespace
}  // namespace zldr
