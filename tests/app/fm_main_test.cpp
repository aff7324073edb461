/*
 * Runs the program's core object, TfmMain, against a service object and checks what it leaves in
 * the settings, the service and the log. A test writes settings first, then constructs TfmMain,
 * which reads them, and mostly judges the log after the object is destroyed. Paths, machine key
 * file and log are shared by the whole process, so the fixture points them at a fresh folder
 * before each test. Notices sent from another thread need this thread's event loop to get through.
 */
#include "app/fm_main.h"
#include "host/log.h"
#include "host/notices.h"
#include "host/paths.h"
#include "host/protect.h"
#include "app/service.h"
#include "host/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    // Gives an empty text when the file cannot be opened, so a check that something is absent
    // counts only beside one that finds an expected line.
    QString logText() {
        QFile f(TheLog().currentFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

// QCoreApplication keeps references to argc and argv, so both must outlive it and cannot be locals
// of app().
int argc = 1;
char arg0[] = "fm_main_test";
char* argv[] = {arg0, nullptr};
// A process may have only one QCoreApplication: the first call creates it and later tests share
// it.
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
        // The inner block destroys core before the log is read, so the closing line is already in
        // it.
        TfmMain core(service, false);
        EXPECT_TRUE(LogWindowExists());
        EXPECT_EQ(service.TCPServer.port(), 0);  // PORT is not an integer
        EXPECT_EQ(core.parameters().password, "plain");
        // USER and DATABASE were not written, so these are the defaults.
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
        // Join only after the loop: the worker waits for this thread to handle its notices, and
        // joining first would leave both waiting. YES is sent second, so once the flag is set the
        // first notice has been written.
        t.join();

        // Saving re-stores the plain password protected and rewrites the scripts for the
        // new service name.
        EXPECT_EQ(core.saveConnectionParameters({"U", "new pass", " DB2 ", "h2"}), "");
        QFile start(dir_.path() + "/ZLDRS_start.sh");
        ASSERT_TRUE(start.open(QIODevice::ReadOnly));
        // The name joins the trimmed database name and the PORT text in capitals: " DB2 " and
        // "abc" give DB2_ABC.
        EXPECT_TRUE(start.readAll().contains("\nsystemctl start ServiceZLDRServer_DB2_ABC.service\n"));
        EXPECT_TRUE(IsProtected(ReadMainSetting("PASSWORD")));
        EXPECT_EQ(UnprotectSecret(ReadMainSetting("PASSWORD")), "new pass");
        EXPECT_EQ(ReadMainSetting("DATABASE"), "DB2");
        // The setting reads back trimmed, while DatabaseName() keeps the spaces as they were
        // passed.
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
    // Protects the password under one key file and then switches to another, as if the settings
    // had been copied from a different computer.
    SetMachineKeyFile(dir_.path() + "/other.key");
    WriteMainSetting("PASSWORD", ProtectSecret("s3cret"));
    SetMachineKeyFile(dir_.path() + "/INI/machine.key");
    TServiceZLDRServer service;
    {
        TfmMain core(service, true);
        EXPECT_EQ(core.parameters().password, "");
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains("Пароль в настройках не может быть расшифрован на этом компьютере"));
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(FmMainTest, DatabaseStateFlipsOnlyOnAChange) {
    app();
    TServiceZLDRServer service;
    TfmMain core(service, true);
    EXPECT_FALSE(core.closeMenuVisible());
    int shown = 0;
    QObject::connect(&core, &TfmMain::databaseStateShown, [&](bool) { ++shown; });
    struct Step { const char* text; bool flag; int shown; };
    // The shown column is a running total. The first NO adds nothing because the state starts as
    // unavailable; YES makes 1, its repeat and the two unknown texts change nothing, and the last
    // NO makes 2.
    const Step steps[] = {{"NO", false, 0}, {"YES", true, 1}, {"YES", true, 1},
                          {"", true, 1},    {"maybe", true, 1}, {"NO", false, 2}};
    for (const Step& s : steps) {
        core.databaseStateNotice(s.text);
        EXPECT_EQ(service.databaseAvailable.load(), s.flag) << s.text;
        EXPECT_EQ(shown, s.shown) << s.text;
    }
}
