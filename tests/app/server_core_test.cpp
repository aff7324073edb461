#include "app/server_core.h"
#include "host/log.h"
#include "host/notices.h"
#include "host/paths.h"
#include "host/protect.h"
#include "app/service.h"
#include "host/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zldr;

namespace {

class FmMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitPaths(dir_.path(), "zldrserver");
        SetMachineKeyFile(dir_.path() + "/INI/machine.key");
        TheLog().setFolder(dir_.path());
        TheLog().SetLogFile(QDateTime::currentDateTime());
    }
    QString logText() {
        QFile f(TheLog().currentFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

int argc = 1;
char arg0[] = "server_core_test";
char* argv[] = {arg0, nullptr};
QCoreApplication& app() {
    static QCoreApplication a(argc, argv);
    return a;
}

}  // namespace

TEST_F(FmMainTest, CreationReadsSettingsAndRegistersTheLogWindow) {
    app();
    WriteMainSetting("PORT", "abc");
    WriteMainSetting("PASSWORD", "plain");
    WriteMainSetting("HOST", "db1");
    EXPECT_FALSE(LogWindowExists());
    LogNotice("dropped before the window exists");
    TServiceZLDRServer service;
    {
        ServerCore core(service, false);
        EXPECT_TRUE(LogWindowExists());
        EXPECT_EQ(service.TCPServer.port(), 0);  // PORT is not an integer
        EXPECT_EQ(core.parameters().password, "plain");
        EXPECT_EQ(core.parameters().user, "SA");
        EXPECT_EQ(core.parameters().database, "TSD_DEPOT");
        EXPECT_EQ(core.databaseStateText(), "Сервер БД db1 НЕ ДОСТУПЕН");
        EXPECT_EQ(DatabaseName(), "TSD_DEPOT");
        core.listenerOpenNotice();

        // Notices from another thread block until written, in order.
        std::thread t([] {
            LogNotice("from a worker");
            DatabaseStateNotice("YES");
        });
        while (!service.databaseAvailable.load()) app().processEvents();
        t.join();

        // Saving re-stores the plain password protected and rewrites the scripts for the
        // new service name.
        EXPECT_EQ(core.saveConnectionParameters({"U", "new pass", " DB2 ", "h2"}), "");
        QFile start(dir_.path() + "/ZLDRS_start.sh");
        ASSERT_TRUE(start.open(QIODevice::ReadOnly));
        EXPECT_TRUE(start.readAll().contains("\nsystemctl start ServiceZLDRServer_DB2_ABC.service\n"));
        EXPECT_TRUE(IsProtected(ReadMainSetting("PASSWORD")));
        EXPECT_EQ(UnprotectSecret(ReadMainSetting("PASSWORD")), "new pass");
        EXPECT_EQ(ReadMainSetting("DATABASE"), "DB2");
        EXPECT_EQ(DatabaseName(), " DB2 ");
    }
    EXPECT_FALSE(LogWindowExists());
    LogNotice("dropped after the window is gone");
    const QString log = logText();
    EXPECT_TRUE(log.contains(": ZELDAR service СОЗДАН\r\n"));
    EXPECT_TRUE(log.contains(": TCPServer ZELDAR service НЕ ОТКРЫТ\r\n"));
    EXPECT_TRUE(log.contains(": from a worker\r\n"));
    EXPECT_TRUE(log.endsWith(": ZELDAR service ЗАКРЫТ\r\n"));
    EXPECT_FALSE(log.contains("dropped"));
    EXPECT_FALSE(log.contains("plain"));
}

TEST_F(FmMainTest, PasswordOfAnotherMachineIsReportedNotShown) {
    app();
    SetMachineKeyFile(dir_.path() + "/other.key");
    WriteMainSetting("PASSWORD", ProtectSecret("s3cret"));
    SetMachineKeyFile(dir_.path() + "/INI/machine.key");
    TServiceZLDRServer service;
    {
        ServerCore core(service, true);
        EXPECT_EQ(core.parameters().password, "");
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains("Пароль в настройках не может быть расшифрован на этом компьютере"));
    EXPECT_FALSE(log.contains("s3cret"));
}

// A password typed into the file by hand does not stay there in clear: the start stores it
// protected, and it still reads as the same password.
TEST_F(FmMainTest, PlainPasswordIsStoredProtectedAtStart) {
    app();
    const QString protectedValue = ProtectSecret("kept");
    struct Case {
        QString stored;
        QString password;
        bool rewritten;
    };
    const Case cases[] = {{"pa;ss Пароль", "pa;ss Пароль", true}, {"", "", false}, {protectedValue, "kept", false}};
    for (const Case& c : cases) {
        WriteMainSetting("PASSWORD", c.stored);
        TServiceZLDRServer service;
        {
            ServerCore core(service, true);
            EXPECT_EQ(core.parameters().password, c.password);
        }
        const QString now = ReadMainSetting("PASSWORD");
        if (c.rewritten) {
            EXPECT_TRUE(IsProtected(now)) << now.toStdString();
            EXPECT_EQ(UnprotectSecret(now), c.password);
        } else {
            EXPECT_EQ(now, c.stored);
        }
    }
    const QString log = logText();
    EXPECT_EQ(log.count("Пароль в настройках сохранён в защищённом виде"), 1);
    EXPECT_FALSE(log.contains("pa;ss"));
}

// Under systemd nobody would ever open a listener that failed at start: the service tries
// again until the port is free, logging the first failure and the success only.
TEST_F(FmMainTest, ServiceRetriesTheListenerUntilThePortIsFree) {
    app();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    WriteMainSetting("PORT", QString::number(port));
    WriteMainSetting("chAutoOpenPort", "1");

    TServiceZLDRServer service;
    ServerCore core(service, true);
    auto pumpUntil = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            app().processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return logText().contains("Ошибка открытия TCPServer"); }, 10000));
    EXPECT_FALSE(service.TCPServer.active());
    // A few failed attempts, then the port comes free.
    pumpUntil([] { return false; }, kListenerRetryMs + 1000);
    EXPECT_FALSE(service.TCPServer.active());
    ::close(holder);
    ASSERT_TRUE(pumpUntil([&] { return service.TCPServer.active(); }, 3 * kListenerRetryMs));
    EXPECT_EQ(service.TCPServer.boundPort(), port);

    const QString log = logText();
    EXPECT_EQ(log.count("Ошибка открытия TCPServer"), 1) << log.toStdString();
    EXPECT_EQ(log.count(": TCPServer ZELDAR service ОТКРЫТ\r\n"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("новая попытка открытия каждые 10 секунд"));
    core.closeServer();
    EXPECT_FALSE(service.TCPServer.active());
}

TEST_F(FmMainTest, DatabaseStateFlipsOnlyOnAChange) {
    app();
    TServiceZLDRServer service;
    ServerCore core(service, true);
    EXPECT_FALSE(core.closeMenuVisible());
    int shown = 0;
    QObject::connect(&core, &ServerCore::databaseStateShown, [&](bool) { ++shown; });
    struct Step { const char* text; bool flag; int shown; };
    const Step steps[] = {{"NO", false, 0}, {"YES", true, 1}, {"YES", true, 1},
                          {"", true, 1},    {"maybe", true, 1}, {"NO", false, 2}};
    for (const Step& s : steps) {
        core.databaseStateNotice(s.text);
        EXPECT_EQ(service.databaseAvailable.load(), s.flag) << s.text;
        EXPECT_EQ(shown, s.shown) << s.text;
    }
}
