// The configuration window over the real main-window core, under Qt's offscreen platform:
// keys and clicks as a person gives them, message boxes answered by the test.

#include "ui/main_window.h"

#include "app/server_core.h"
#include "app/main_window_adapter.h"
#include "app/service.h"
#include "handlers/install.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "protocol/exchange.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/gui_support.h"
#include "support/server_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>


#include <atomic>
#include <thread>

using namespace zldr;
using zldr::test::MessageAnswerer;
using zldr::test::WaitUntil;

namespace {

class MainWindowTest : public test::GuiHomeTest {
protected:
    void SetUp() override {
        GuiHomeTest::SetUp();
        QDir(dir_.path()).mkpath("DB");
        QDir(dir_.path()).mkpath("LOG");
        TheLog().setFolder(dir_.path() + "/LOG/");
        TheLog().SetLogFile(QDateTime::currentDateTime());
        // "green.ico" and "gray.ico" are looked up in the current folder.
        previousFolder_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }

    void TearDown() override {
        delete window_.data();
        core_.reset();
        QDir::setCurrent(previousFolder_);
    }

    void open(bool asService = false) {
        core_ = std::make_unique<ServerCore>(service_, asService);
        model_ = new FmMainModel(*core_);
        window_ = new ui::TfmMain(*model_);
        window_->showFromTray();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    }

    ui::TfmMain& w() { return *window_; }

    QString logText() const { return QString::fromUtf8(test::FileBytes(TheLog().currentFile())); }

    // The keys of section fmMain as they stand in the file.
    QStringList mainKeys() const {
        QStringList keys;
        const QString text = QString::fromUtf8(test::FileBytes(SettingsFile()));
        for (const QString& line : text.split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0) keys << line.left(eq).trimmed();
        }
        keys.sort();
        return keys;
    }

    static QImage image(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

    QString previousFolder_;
    TServiceZLDRServer service_;
    std::unique_ptr<ServerCore> core_;
    FmMainModel* model_ = nullptr;  // a child of the core
    QPointer<ui::TfmMain> window_;
};

TEST_F(MainWindowTest, ShowsTheLoadedSettingsInItsPages) {
    WriteMainSetting("USER", "clerk");
    WriteMainSetting("PASSWORD", ProtectSecret("pw"));
    WriteMainSetting("HOST", "db1");
    WriteMainSetting("PORT", "6123");
    WriteMainSetting("chAutoOpenPort", "1");
    open();
    EXPECT_EQ(w().windowTitle(), "ZELDAR service");
    EXPECT_TRUE(w().windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w().eUSER->text(), "clerk");
    EXPECT_EQ(w().ePASSWORD->text(), "pw");
    EXPECT_EQ(w().ePASSWORD->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w().eDATABASE->text(), "TSD_DEPOT");
    EXPECT_EQ(w().eHOST->text(), "db1");
    EXPECT_EQ(w().ePORT->text(), "6123");
    EXPECT_TRUE(w().chAutoOpenPort->isChecked());
    auto* pages = w().findChild<QTabWidget*>("PageControl1");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->tabText(0), "   С В Я З Ь   ");
    EXPECT_EQ(pages->tabText(1), "  F T P   о б н о в л е н и е  ");
    auto* version = w().findChild<QLabel*>("StatusVersion");
    auto* start = w().findChild<QLabel*>("StatusStart");
    ASSERT_TRUE(version && start);
    EXPECT_EQ(version->text(), "Версия: " + core_->versionText());
    EXPECT_EQ(start->text(), "Запуск: " + core_->createdAt().toString("dd.MM.yyyy hh:mm:ss"));
    EXPECT_EQ(w().RzBitBtn2->text(), "Сохранить параметры подключения");
    EXPECT_EQ(w().Action2->shortcut(), QKeySequence("Ctrl+S"));
}

TEST_F(MainWindowTest, EnterWalksTheFieldsThenRunsTheConnectionTest) {
    open();
    MessageAnswerer answers;
    w().eUSER->setFocus();
    QLineEdit* const order[] = {w().ePASSWORD, w().eDATABASE, w().eHOST};
    for (QLineEdit* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }

    // Enter elsewhere does nothing.
    w().ePORT->setFocus();
    QTest::keyClick(w().ePORT, Qt::Key_Enter);
    QTest::qWait(100);
    EXPECT_EQ(QApplication::focusWidget(), w().ePORT);
    EXPECT_TRUE(answers.messages().empty());
    EXPECT_TRUE(w().RzButton1->isEnabled());

    // The fourth Enter tests; the controls wait for the result.
    w().eHOST->setFocus();
    QTest::keyClick(w().eHOST, Qt::Key_Return);
    EXPECT_FALSE(w().Action1->isEnabled());
    EXPECT_FALSE(w().Action2->isEnabled());
    EXPECT_FALSE(w().RzButton1->isEnabled());
    EXPECT_FALSE(w().RzBitBtn2->isEnabled());
    EXPECT_FALSE(w().RzButton2->isEnabled());
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].title, "УСПЕШНО");
    EXPECT_EQ(answers.messages()[0].text, "Подключение к серверу базы данных: localhost");
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(WaitUntil([&] { return w().RzButton1->isEnabled(); }));
    EXPECT_TRUE(w().Action1->isEnabled() && w().Action2->isEnabled() && w().RzBitBtn2->isEnabled() &&
                w().RzButton2->isEnabled());
    EXPECT_TRUE(mainKeys().isEmpty());  // the test saves nothing
}

TEST_F(MainWindowTest, ConnectionTestFailureAndEmptyDatabaseField) {
    // A plain file where the database folder belongs: the embedded database cannot open.
    QDir(dir_.path()).rmdir("DB");
    ASSERT_TRUE(test::WriteFileBytes(dir_.path() + "/DB", "x"));
    open();
    MessageAnswerer answers;
    w().eHOST->setText("srv");
    w().RzButton1->click();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
    EXPECT_TRUE(answers.messages()[0].text.startsWith("Ошибка подключения к серверу базы данных: srv\n"))
        << answers.messages()[0].text.toStdString();
    EXPECT_GT(answers.messages()[0].text.size(), QString("Ошибка подключения к серверу базы данных: srv\n").size());
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(WaitUntil([&] { return w().RzButton1->isEnabled(); }));

    w().eDATABASE->setText("   ");
    w().RzButton1->click();
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.messages()[1].title, "Ошшибка..");
    EXPECT_EQ(answers.messages()[1].text, "Заполните поле \"База данных\"");
    EXPECT_EQ(answers.messages()[1].icon, QMessageBox::Information);
    EXPECT_EQ(w().focusWidget(), w().eDATABASE);
    EXPECT_TRUE(w().RzButton1->isEnabled());  // no test was started
}

TEST_F(MainWindowTest, SavingChecksEveryFieldThenWritesExactlyTheFourKeys) {
    open();
    MessageAnswerer answers;
    struct Case {
        QLineEdit* ui::TfmMain::*blank;
        const char* message;
    };
    const Case cases[] = {
        {&ui::TfmMain::eUSER, "Заполните поле \"Пользователь\""},
        {&ui::TfmMain::ePASSWORD, "Заполните поле \"Пароль"},
        {&ui::TfmMain::eDATABASE, "Заполните поле \"База данных\""},
        {&ui::TfmMain::eHOST, "Заполните поле \"Сервер\""},
    };
    for (const Case& c : cases) {
        answers.clear();
        w().eUSER->setText("u 1");
        w().ePASSWORD->setText("p;w");
        w().eDATABASE->setText(" DB2 ");
        w().eHOST->setText("h2");
        (w().*c.blank)->setText("  ");
        w().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        w().eUSER->setFocus();
        QTest::keyClick(w().eUSER, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(answers.waitFor(1)) << c.message;
        EXPECT_EQ(answers.messages()[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
        EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Information);
        EXPECT_EQ(w().focusWidget(), w().*c.blank) << c.message;
        EXPECT_TRUE(mainKeys().isEmpty()) << c.message;
    }

    answers.clear();
    w().ePASSWORD->setText("p;w");
    w().eHOST->setText("h2");
    w().RzBitBtn2->click();
    QTest::qWait(50);
    EXPECT_TRUE(answers.messages().empty());  // no message on success
    EXPECT_EQ(mainKeys(), QStringList({"DATABASE", "HOST", "PASSWORD", "USER"}));
    EXPECT_EQ(ReadMainSetting("USER"), "u 1");
    EXPECT_EQ(ReadMainSetting("DATABASE"), "DB2");
    EXPECT_EQ(ReadMainSetting("HOST"), "h2");
    EXPECT_TRUE(IsProtected(ReadMainSetting("PASSWORD")));
    EXPECT_EQ(UnprotectSecret(ReadMainSetting("PASSWORD")), "p;w");
    EXPECT_FALSE(test::FileBytes(SettingsFile()).contains("p;w"));
    EXPECT_EQ(DatabaseName(), " DB2 ");
    // The scripts follow the new service name.
    EXPECT_TRUE(test::FileBytes(dir_.path() + "/ZLDRS_start.sh").contains("ServiceZLDRServer_DB2"));

    // The listener settings, as typed and without a check.
    w().ePORT->setText("abc");
    w().chAutoOpenPort->setChecked(true);
    w().RzButton2->click();
    EXPECT_EQ(ReadMainSetting("PORT"), "abc");
    EXPECT_EQ(ReadMainSetting("chAutoOpenPort"), "1");
    w().chAutoOpenPort->setChecked(false);
    w().RzButton2->click();
    EXPECT_EQ(ReadMainSetting("chAutoOpenPort"), "0");
    EXPECT_TRUE(answers.messages().empty());
}

TEST_F(MainWindowTest, StateLineAndIconsFollowTheDatabaseNotices) {
    WriteMainSetting("HOST", "db1");
    open();
    EXPECT_EQ(w().PopupMenu->actions(), QList<QAction*>({w().miclose, w().miproperties, w().N1}));
    EXPECT_EQ(w().miclose->text(), "Закрыть сервер");
    EXPECT_EQ(w().miproperties->text(), "Показать форму сервера");
    EXPECT_TRUE(w().miclose->isVisible());
    EXPECT_EQ(w().trayIcon->toolTip(), "Zeldar. ");
    EXPECT_EQ(w().N1->text(), "Сервер БД db1 НЕ ДОСТУПЕН");
    const QImage gray = image(ui::DatabaseStateIcon(false));
    const QImage green = image(ui::DatabaseStateIcon(true));
    ASSERT_FALSE(gray.isNull());
    ASSERT_NE(gray, green);
    EXPECT_EQ(image(w().trayIcon->icon()), gray);

    struct Step {
        const char* notice;
        const char* line;
        bool reachable;
    };
    const Step steps[] = {{"NO", "Сервер БД db1 НЕ ДОСТУПЕН", false},
                          {"YES", "Сервер БД db1 ДОСТУПЕН", true},
                          {"YES", "Сервер БД db1 ДОСТУПЕН", true},
                          {"NO", "Сервер БД db1 НЕ ДОСТУПЕН", false}};
    for (const Step& s : steps) {
        core_->databaseStateNotice(s.notice);
        const QImage expected = s.reachable ? green : gray;
        EXPECT_EQ(w().N1->text(), QString::fromUtf8(s.line)) << s.notice;
        EXPECT_EQ(image(w().N1->icon()), expected) << s.notice;
        EXPECT_EQ(image(w().windowIcon()), expected) << s.notice;
        EXPECT_EQ(image(w().trayIcon->icon()), expected) << s.notice;
    }

    // An icon file in the current folder comes first; the line names the server as the
    // field shows it.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir_.path() + "/green.ico", "ICO"));
    w().eHOST->setText("db9");
    core_->databaseStateNotice("YES");
    EXPECT_EQ(image(w().windowIcon()).pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(image(w().trayIcon->icon()).pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(w().N1->text(), "Сервер БД db9 ДОСТУПЕН");
}

TEST_F(MainWindowTest, ServiceModeOffersNoClose) {
    open(true);
    EXPECT_FALSE(w().miclose->isVisible());
}

TEST_F(MainWindowTest, CloseBoxHidesAndCloseServerEndsForGood) {
    open();
    w().close();
    EXPECT_FALSE(w().isVisible());
    ASSERT_TRUE(window_);
    EXPECT_FALSE(core_->closingForGood());

    emit w().trayIcon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w().isVisible());
    EXPECT_TRUE(w().windowState() & Qt::WindowMaximized);
    w().hide();
    w().miproperties->trigger();
    EXPECT_TRUE(w().isVisible());

    bool ended = false;
    QObject::connect(core_.get(), &ServerCore::closedForGood, [&] { ended = true; });
    w().miclose->trigger();
    EXPECT_TRUE(service_.stopFlag.load());
    EXPECT_TRUE(WaitUntil([&] { return ended && !window_; }));

    // No tray here: said once in the log, and the server went on regardless.
    EXPECT_EQ(logText().count("Область уведомлений недоступна"), 1);
}

TEST_F(MainWindowTest, ListenerThatCannotOpenIsReportedInABox) {
    test::SilentServer holder;  // holds the port
    WriteMainSetting("PORT", QString::number(holder.port()));
    WriteMainSetting("chAutoOpenPort", "1");
    MessageAnswerer answers;
    open();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(answers.messages()[0].text.isEmpty());
    EXPECT_FALSE(service_.TCPServer.active());
    EXPECT_TRUE(logText().contains(": TCPServer ZELDAR service НЕ ОТКРЫТ — port "));
    EXPECT_TRUE(w().isVisible());  // the window goes on
}

TEST_F(MainWindowTest, TerminalsAreAnsweredWhileATestWaitsForAnUnreachableServer) {
    test::SilentServer sqlServer;  // a database server that hangs
    WriteMainSetting("DRIVER", "MSSQL");
    WriteMainSetting("HOST", QString("127.0.0.1,%1").arg(sqlServer.port()));
    WriteMainSetting("PORT", "abc");  // the core opens nothing; the test opens the listener
    InstallBuiltInHandlers();
    service_.TCPServer.setGreeting(
        [state = service_.exchangeState()](TerminalConnection& c) { return TCPServerGreet(c, state); });
    service_.TCPServer.setExecute(
        [state = service_.exchangeState()](TerminalConnection& c) { TCPServerExecuteCommand(c, state); });
    open();
    service_.TCPServer.setPort(0);
    service_.TCPServer.setActive(true);
    const int port = service_.TCPServer.boundPort();

    MessageAnswerer answers;
    w().RzButton1->click();
    ASSERT_FALSE(w().RzButton1->isEnabled());

    // Every exchange logs through the main thread: it is answered only if that thread is free.
    std::atomic<bool> done{false};
    QStringList reply;
    std::thread terminal([&] {
        test::TerminalClient client(port, std::chrono::seconds(10));
        reply = client.exchange("TESTCONNECTION");
        done = true;
    });
    const bool answered = WaitUntil([&] { return done.load(); }, std::chrono::seconds(20));
    const bool testStillRunning = !w().RzButton1->isEnabled();
    terminal.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(reply, QStringList({"ZELDAR", "TESTCONNECTION"}));
    EXPECT_TRUE(testStillRunning);
    ASSERT_TRUE(answers.messages().empty()) << answers.messages()[0].text.toStdString();

    // The login time-out ends the test with its error message.
    ASSERT_TRUE(answers.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
    EXPECT_TRUE(answers.messages()[0].text.startsWith(
        QString("Ошибка подключения к серверу базы данных: 127.0.0.1,%1\n").arg(sqlServer.port())));
    EXPECT_TRUE(WaitUntil([&] { return w().RzButton1->isEnabled(); }));
    service_.TCPServer.setActive(false);
}

}  // namespace
