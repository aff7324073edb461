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

#include <QDir>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zldr;

namespace {

// Each test has a log writer of its own, installed as the server's.
class FmMainTest : public ::testing::Test {
protected:
    FmMainTest() : installed_(log_) {}
    void SetUp() override {
        InitPaths(dir_.path(), "zldrserver");
        SetMachineKeyFile(dir_.path() + "/INI/machine.key");
        log_.setFolder(dir_.path());
        log_.SetLogFile(QDateTime::currentDateTime());
    }
    QString logText() {
        QFile f(log_.currentFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static int mode(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    QTemporaryDir dir_;
    LogWriter log_;
    LogInstallation installed_;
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
    ASSERT_TRUE(WriteMainSetting("PORT", "abc"));
    ASSERT_TRUE(WriteMainSetting("PASSWORD", "plain"));
    ASSERT_TRUE(WriteMainSetting("HOST", "db1"));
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
    // The reason stands after the line's own text.
    EXPECT_TRUE(log.contains(": TCPServer ZELDAR service НЕ ОТКРЫТ — PORT=abc in " + SettingsFile() + " (" +
                             kListenerSettingsHint + ")\r\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(": from a worker\r\n"));
    EXPECT_TRUE(log.endsWith(": ZELDAR service ЗАКРЫТ\r\n"));
    EXPECT_FALSE(log.contains("dropped"));
    EXPECT_FALSE(log.contains("plain"));
}

TEST_F(FmMainTest, PasswordOfAnotherMachineIsReportedNotShown) {
    app();
    SetMachineKeyFile(dir_.path() + "/other.key");
    ASSERT_TRUE(WriteMainSetting("PASSWORD", ProtectSecret("s3cret")));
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
        ASSERT_TRUE(WriteMainSetting("PASSWORD", c.stored));
        // A file made before, readable by all: once the password is stored protected in
        // it, it is its owner's only.
        ASSERT_EQ(::chmod(QFile::encodeName(SettingsFile()).constData(), 0644), 0);
        TServiceZLDRServer service;
        {
            ServerCore core(service, true);
            EXPECT_EQ(core.parameters().password, c.password);
        }
        const QString now = ReadMainSetting("PASSWORD");
        if (c.rewritten) {
            EXPECT_TRUE(IsProtected(now)) << now.toStdString();
            EXPECT_EQ(UnprotectSecret(now), c.password);
            EXPECT_EQ(mode(SettingsFile()), 0600);
        } else {
            EXPECT_EQ(now, c.stored);
            EXPECT_EQ(mode(SettingsFile()), 0644);  // not written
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
    ASSERT_TRUE(WriteMainSetting("PORT", QString::number(port)));
    ASSERT_TRUE(WriteMainSetting("chAutoOpenPort", "1"));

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
    EXPECT_EQ(log.count(QStringLiteral(": TCPServer ZELDAR service НЕ ОТКРЫТ — port %1: ").arg(port)), 1)
        << log.toStdString();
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

// Saving settings that cannot be written is no silent success: the connection save says
// why, the listener save (whose window shows nothing) logs it.
TEST_F(FmMainTest, SavesThatCannotBeWrittenSayWhy) {
    app();
    TServiceZLDRServer service;
    ServerCore core(service, false);
    ASSERT_TRUE(QFile::remove(SettingsFile()) || !QFile::exists(SettingsFile()));
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));  // a folder where the file belongs

    const Status saved = core.saveConnection({"U", "pw", "DB2", "h2"});
    ASSERT_FALSE(saved.isOk());
    EXPECT_TRUE(saved.message().startsWith("cannot write " + SettingsFile())) << saved.message().toStdString();
    EXPECT_EQ(core.saveConnectionParameters({"U", "pw", "DB2", "h2"}), saved.message());
    EXPECT_EQ(DatabaseName(), "TSD_DEPOT");  // the pair stays as it was

    core.saveListenerSettings("6123", true);
    const QString log = logText();
    EXPECT_TRUE(log.contains(": Ошибка сохранения параметров подключения: cannot write " + SettingsFile()));
    EXPECT_TRUE(log.contains(": Ошибка сохранения параметров сервера TCP: cannot write " + SettingsFile()))
        << log.toStdString();
}

// A DRIVER written into the file after the start is not taken for the embedded database
// when the connection parameters are saved.
TEST_F(FmMainTest, SavingRefusesAnUnknownDriver) {
    app();
    TServiceZLDRServer service;
    ServerCore core(service, false);
    ASSERT_TRUE(WriteMainSetting("DRIVER", "MYSQL"));
    const Status saved = core.saveConnection({"U", "pw", "DB2", "h2"});
    EXPECT_EQ(saved.message(), "DRIVER=MYSQL in " + SettingsFile() + " is not SQLITE or MSSQL");
    EXPECT_EQ(ReadMainSetting("USER", "none"), "none");
}
