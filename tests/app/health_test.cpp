// What a balancer's health check is told, how the status page takes its token, and how
// STOP_GRACE is read.

#include "app/server_core.h"
#include "app/status_page.h"
#include "host/listener.h"
#include "host/systemd_unit.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zldr;

namespace {

TEST(HealthCheck, AnswersAndTheirOneLineReasons) {
    const struct {
        HealthInputs in;
        int status;
        const char* body;
    } cases[] = {
        {{false, true, 6001, true, {}}, 200, "ok: listening on port 6001, database reachable\n"},
        {{true, true, 6001, true, {}}, 503, "stopping: the server takes no new terminals\n"},
        {{false, false, 0, true, {}}, 503, "not listening for terminals\n"},
        {{false, true, 6001, false, {}}, 503, "database not reachable\n"},
        {{false, true, 6001, true, "DB/TSD_DEPOT.sqlite: no such folder"}, 503,
         "database not reachable: DB/TSD_DEPOT.sqlite: no such folder\n"},
        // The stop wins over everything else: the balancer must move terminals away.
        {{true, false, 0, false, {}}, 503, "stopping: the server takes no new terminals\n"},
    };
    for (const auto& c : cases) {
        const HealthReply r = HealthCheck(c.in);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, QByteArray(c.body));
        EXPECT_EQ(r.body.count('\n'), 1) << c.body;
    }
}

TEST(StatusToken, WhereARequestOffersIt) {
    const struct {
        const char *authorization, *header;
        const char* query;
        const char* offered;
    } cases[] = {
        {"Bearer s3cret-token", "", "", "s3cret-token"},
        {"bearer  s3cret-token ", "", "", "s3cret-token"},
        {"", "s3cret-token", "", "s3cret-token"},
        {"", "", "s3cret-token", "s3cret-token"},
        {"Bearer first", "second", "third", "first"},  // the header before the query
        {"Basic dXNlcjpwYXNz", "", "", ""},             // not a bearer token
        {"Bearer", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfferedStatusToken(c.authorization, c.header, QString::fromUtf8(c.query)), QString::fromUtf8(c.offered))
            << c.authorization << "|" << c.header << "|" << c.query;
}

TEST(StatusToken, MatchesOnlyTheWholeToken) {
    const QString token = QStringLiteral("k7Vq-29xLm-Tz81-Pw0c");
    const struct {
        QString offered;
        bool match;
    } cases[] = {
        {token, true},
        {QStringLiteral("k7Vq-29xLm-Tz81-Pw0d"), false},  // the last character differs
        {QStringLiteral("k7Vq-29xLm-Tz81-Pw0"), false},   // a prefix
        {token + u'x', false},
        {QString(), false},
        {token.toUpper(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusTokenMatches(token, c.offered), c.match) << c.offered.toStdString();
    // Without a token configured nothing matches, not even nothing.
    EXPECT_FALSE(StatusTokenMatches(QString(), QString()));
}

TEST(StopGrace, SettingValues) {
    const struct {
        const char* text;
        int seconds;
        bool problem;
    } cases[] = {
        {"", 0, false},     {"0", 0, false},     {" 30 ", 30, false}, {"300", 300, false},
        {"301", 300, true}, {"86400", 300, true}, {"-5", 0, true},     {"abc", 0, true},
        {"2.5", 0, true},
    };
    for (const auto& c : cases) {
        QString problem;
        EXPECT_EQ(StopGraceFromSetting(QString::fromUtf8(c.text), &problem), c.seconds) << c.text;
        EXPECT_EQ(!problem.isEmpty(), c.problem) << c.text << ": " << problem.toStdString();
        if (c.problem) {
            EXPECT_TRUE(problem.startsWith(QStringLiteral("STOP_GRACE=") + QString::fromUtf8(c.text).trimmed()))
                << problem.toStdString();
        }
    }
}

// systemd kills a stop that takes longer than the unit allows: the longest grace, the
// wait for running exchanges and the schema worker's last statement must fit.
TEST(StopGrace, TheUnitWaitsForTheWholeStop) {
    const QString unit = UnitFileText("ServiceZLDRServer_TSD_DEPOT_6001", "/srv/zldr/zldrserver", "/srv/zldr");
    const auto m = QRegularExpression(QStringLiteral("(?m)^TimeoutStopSec=(\\d+)$")).match(unit);
    ASSERT_TRUE(m.hasMatch()) << unit.toStdString();
    const int workerStatementSeconds = 30;
    EXPECT_GE(m.captured(1).toInt(), kMaxStopGraceSeconds + TCPServer::kTerminateWaitMs / 1000 + workerStatementSeconds);
}

}  // namespace
