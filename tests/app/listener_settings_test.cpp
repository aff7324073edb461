/*
 * Checks how the listener's settings travel from the settings file into a TCPServer. Each test
 * writes settings in a folder of its own, asks CheckListenerSettings for a verdict, then has
 * ConfigureListenerFromSettings fill a new server and collects the lines it logs. The two must
 * agree: a value the check rejects is named in the same words in the log or, for an address or
 * network, in the error thrown on opening.
 */
#include "app/listener_settings.h"
#include "host/paths.h"
#include "host/settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zldr;

namespace {

class ListenerSettingsTest : public ::testing::Test {
protected:
    // Must come before any setting is written or read, so that each test starts with none set.
    void SetUp() override { InitPaths(dir_.path(), "zldrserver"); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(ListenerSettingsTest, EachSettingReachesTheListener) {
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"COMMAND_TIMEOUT", "7"}, {"READ_TIMEOUT", "900"}, {"WRITE_TIMEOUT", "30"},
             {"MAX_WAITING_PER_ADDRESS", "5"}, {"LISTEN_ADDRESS", "127.0.0.1"}, {"ALLOW_FROM", "127.0.0.0/8"}})
        ASSERT_TRUE(WriteMainSetting(key, value));
    EXPECT_TRUE(CheckListenerSettings().isOk());
    TCPServer server;
    QStringList log;
    ConfigureListenerFromSettings(server, [&](const QString& t) { log << t; });
    // The numbers differ from the defaults in the next test (7 against 20, 900 against 600), so a
    // setting that did not arrive would show.
    EXPECT_EQ(server.limits().commandTimeout, std::chrono::seconds(7));
    EXPECT_EQ(server.limits().readTimeout, std::chrono::seconds(900));
    EXPECT_EQ(server.limits().writeTimeout, std::chrono::seconds(30));
    EXPECT_EQ(server.limits().maxWaitingPerAddress, 5);
    EXPECT_TRUE(log.isEmpty()) << log.join('|').toStdString();
    // Port 0 lets the system pick a free one, so the test cannot collide with a running server.
    server.setPort(0);
    server.setActive(true);  // on 127.0.0.1
    EXPECT_TRUE(server.active());
    server.setActive(false);
}

TEST_F(ListenerSettingsTest, DefaultsWhenUnset) {
    EXPECT_TRUE(CheckListenerSettings().isOk());
    TCPServer server;
    ConfigureListenerFromSettings(server, [](const QString&) {});
    EXPECT_EQ(server.limits().commandTimeout, std::chrono::seconds(20));
    EXPECT_EQ(server.limits().readTimeout, std::chrono::seconds(600));
    EXPECT_EQ(server.limits().writeTimeout, std::chrono::seconds(120));
    EXPECT_EQ(server.limits().maxWaitingPerAddress, 64);
}

// A bad value is named with its reason. A bad number falls back to its default with a log
// line; a bad address or network keeps the listener closed, saying why when it is opened.
TEST_F(ListenerSettingsTest, BadValuesAreNamed) {
    struct Case {
        const char* key;
        const char* value;
        const char* message;
        bool keepsClosed;
    };
    const Case cases[] = {
        {"COMMAND_TIMEOUT", "0", "COMMAND_TIMEOUT=0: a whole number from 1 to 604800 seconds is expected", false},
        {"READ_TIMEOUT", "ten", "READ_TIMEOUT=ten: a whole number from 1 to 604800 seconds is expected", false},
        {"MAX_WAITING_PER_ADDRESS", "-3", "MAX_WAITING_PER_ADDRESS=-3: a whole number from 1 to 16777216 is expected",
         false},
        {"MAX_EXCHANGES", "lots", "MAX_EXCHANGES=lots: a whole number from 1 to 1048576 is expected", false},
        {"LISTEN_ADDRESS", "shop-server", "LISTEN_ADDRESS=shop-server: 'shop-server' is not an IP address", true},
        {"ALLOW_FROM", "10.0.0.0/8, 192.168.1.0/40",
         "ALLOW_FROM=10.0.0.0/8, 192.168.1.0/40: '192.168.1.0/40': the prefix length must be 0 to 32", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(WriteMainSetting(c.key, c.value));
        const Status check = CheckListenerSettings();
        ASSERT_FALSE(check.isOk());
        EXPECT_EQ(check.message().toStdString(), c.message);

        TCPServer server;
        server.setPort(0);
        QStringList log;
        ConfigureListenerFromSettings(server, [&](const QString& t) { log << t; });
        if (c.keepsClosed) {
            // Configuring the server does not throw; the error comes only on opening, and the
            // server must stay inactive after it.
            try {
                server.setActive(true);
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                EXPECT_EQ(e.message().toStdString(), c.message);
            }
            EXPECT_FALSE(server.active());
        } else {
            // Exactly one line: the check's message, followed by word of the default used instead.
            ASSERT_EQ(log.size(), 1);
            EXPECT_TRUE(log[0].startsWith(c.message)) << log[0].toStdString();
            EXPECT_TRUE(log[0].contains("the default")) << log[0].toStdString();
        }
        // Empties the setting, which counts as unset, so that the next case meets only its own bad
        // value.
        ASSERT_TRUE(WriteMainSetting(c.key, ""));
    }
}
