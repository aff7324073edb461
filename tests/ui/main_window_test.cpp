// The configuration window over the real main-window core, under Qt's offscreen platform
// (which has no tray): keys and clicks as a person gives them, message boxes answered by
// the test, controls found by their object names.

#include "ui/main_window.h"

#include "app/main_window_adapter.h"
#include "app/server_core.h"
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
#include "ui/named_child.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zldr;
using zldr::test::MessageAnswerer;
using zldr::test::NamedChild;
using zldr::test::WaitUntil;

namespace {

// Each test runs against its own home folder with its own service, core and window. Settings a
// test wants loaded go into the file first, then open() builds the core and the window, and from
// then on the test works through the lookups below.
class MainWindowTest : public test::GuiHomeTest {
protected:
    void SetUp() override {
        GuiHomeTest::SetUp();
        // The default database file and the log live in these two folders.
        // ConnectionTestFailureAndEmptyDatabaseField relies on DB still being empty when it takes
        // the folder away.
        QDir(dir_.path()).mkpath("DB");
        QDir(dir_.path()).mkpath("LOG");
        TheLog().setFolder(dir_.path() + "/LOG/");
        TheLog().SetLogFile(QDateTime::currentDateTime());
        // "green.ico" and "gray.ico" are looked up in the current folder.
        previousFolder_ = QDir::currentPath();
        // The current folder belongs to the whole process, so the old one is kept and put back in
        // TearDown; otherwise the next test would start inside this test's folder.
        QDir::setCurrent(dir_.path());
    }

    void TearDown() override {
        // The window goes before the core because its adapter was built on a reference to that
        // core. If the window has already deleted itself, window_ is null and the delete does
        // nothing.
        delete window_.data();
        core_.reset();
        QDir::setCurrent(previousFolder_);
    }

    // No tray here: the window shows itself at once.
    void open(bool asService = false) {
        // The service must outlive the core that is built on it, and the core the window, so the
        // three are made in that order and taken down in reverse.
        core_ = std::make_unique<ServerCore>(service_, asService);
        window_ = new ui::MainWindow(*new MainWindowAdapter(*core_));
        // A failed ASSERT here returns from open() only, not from the test that called it. The
        // wait matters because keyboard focus and shortcuts need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    }

    // Valid only between open() and the window's deletion, since it dereferences window_
    // unchecked.
    ui::MainWindow& w() { return *window_; }
    // Fields and buttons are searched under this page, but labels and actions under the whole
    // window. NamedChild throws on a second match, so a field name must be unique on its page and
    // a label name in the entire window.
    QWidget* page() { return NamedChild<QWidget>(window_, "ConnectionPage"); }
    QLineEdit* edit(const char* name) { return NamedChild<QLineEdit>(page(), name); }
    QPushButton* button(const char* name) { return NamedChild<QPushButton>(page(), name); }
    QCheckBox* autoOpen() { return NamedChild<QCheckBox>(page(), "chAutoOpenPort"); }
    QLabel* label(const char* name) { return NamedChild<QLabel>(window_, name); }
    QAction* action(const char* name) { return NamedChild<QAction>(window_, name); }
    QMenu* menu() { return NamedChild<QMenu>(window_, "PopupMenu"); }
    QSystemTrayIcon* tray() { return NamedChild<QSystemTrayIcon>(window_, "TrayIcon"); }

    // Reads the file again on each call, so a test sees what has been logged up to that moment.
    QString logText() const { return QString::fromUtf8(test::FileBytes(TheLog().currentFile())); }
    QString embeddedFile(const QString& name = "TSD_DEPOT") const { return dir_.path() + "/DB/" + name + ".sqlite"; }

    // The keys of section fmMain as they stand in the file.
    QStringList mainKeys() const {
        // A line counts when it has '=' after at least one character: "DRIVER=MSSQL" gives eq = 6
        // and the key "DRIVER", while a section header without '=' gives -1 and is skipped.
        // Sections are not told apart, so the result stands for fmMain only as long as no other
        // section has keys.
        QStringList keys;
        const QString text = QString::fromUtf8(test::FileBytes(SettingsFile()));
        for (const QString& line : text.split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0) keys << line.left(eq).trimmed();
        }
        // Sorted, so that expected lists can be written alphabetically whatever the order in the
        // file.
        keys.sort();
        return keys;
    }

    // One size and one pixel format for all icons, so that comparing two images compares their
    // pixels and not how they are stored.
    static QImage image(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

    QString previousFolder_;
    // Declared before core_, hence destroyed after it.
    TServiceZLDRServer service_;
    std::unique_ptr<ServerCore> core_;
    // A QPointer does not own the window; it turns null when the window is deleted by anyone,
    // which is how the closing test sees that the window has gone.
    QPointer<ui::MainWindow> window_;
};

TEST_F(MainWindowTest, ShowsTheLoadedSettingsInItsPages) {
    EXPECT_TRUE(WriteMainSetting("DRIVER", "MSSQL").isOk());
    EXPECT_TRUE(WriteMainSetting("USER", "clerk").isOk());
    // Stored in protected form, while the field is expected to hold the plain "pw" behind password
    // echo.
    EXPECT_TRUE(WriteMainSetting("PASSWORD", ProtectSecret("pw")).isOk());
    EXPECT_TRUE(WriteMainSetting("HOST", "db1").isOk());
    EXPECT_TRUE(WriteMainSetting("PORT", "6123").isOk());
    EXPECT_TRUE(WriteMainSetting("chAutoOpenPort", "1").isOk());
    open();
    EXPECT_EQ(w().windowTitle(), "ZELDAR service");
    EXPECT_TRUE(w().windowState() & Qt::WindowMaximized);
    EXPECT_EQ(edit("eUSER")->text(), "clerk");
    EXPECT_EQ(edit("ePASSWORD")->text(), "pw");
    EXPECT_EQ(edit("ePASSWORD")->echoMode(), QLineEdit::Password);
    // No DATABASE key was written, so this is the default name.
    EXPECT_EQ(edit("eDATABASE")->text(), "TSD_DEPOT");
    EXPECT_EQ(edit("eHOST")->text(), "db1");
    EXPECT_EQ(edit("ePORT")->text(), "6123");
    EXPECT_TRUE(autoOpen()->isChecked());
    auto* pages = NamedChild<QTabWidget>(window_, "PageControl1");
    EXPECT_EQ(pages->tabText(0), "   С В Я З Ь   ");
    EXPECT_EQ(pages->tabText(1), "  F T P   о б н о в л е н и е  ");
    EXPECT_EQ(pages->widget(0), page());
    EXPECT_EQ(pages->widget(1), NamedChild<QWidget>(window_, "frFtp1"));
    EXPECT_EQ(label("StatusVersion")->text(), "Версия: " + core_->versionText());
    EXPECT_EQ(label("StatusStart")->text(), "Запуск: " + core_->createdAt().toString("dd.MM.yyyy hh:mm:ss"));
    EXPECT_EQ(button("RzBitBtn2")->text(), "Сохранить параметры подключения");
    EXPECT_EQ(action("Action2")->shortcut(), QKeySequence("Ctrl+S"));
}

// Which engine the settings name decides what the connection page asks for.
TEST_F(MainWindowTest, ThePageFitsTheEngineOfTheSettings) {
    // One row for each way of naming the engine; a missing DRIVER must behave just like "SQLITE".
    struct Case {
        const char* driver;  // nullptr: no DRIVER key
        bool embedded;
        const char* engine;
    };
    const Case cases[] = {{nullptr, true, "SQLite, встроенная база данных"},
                          {"SQLITE", true, "SQLite, встроенная база данных"},
                          {"MSSQL", false, "SQL Server"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver ? c.driver : "no DRIVER");
        // Each round starts from nothing: window first, then core, as in TearDown. Removing the
        // settings file keeps the DRIVER of the round before from leaking into this one.
        delete window_.data();
        core_.reset();
        QFile::remove(SettingsFile());
        if (c.driver) {
            EXPECT_TRUE(WriteMainSetting("DRIVER", c.driver).isOk());
        }
        open();
        EXPECT_EQ(label("EngineText")->text(), QString::fromUtf8(c.engine));
        EXPECT_TRUE(label("EngineText")->isVisible());
        // isVisible() is true only if all parents are shown as well, so these checks need the
        // opened window with the connection page in front.
        for (const char* name : {"eUSER", "ePASSWORD", "eHOST"})
            EXPECT_EQ(edit(name)->isVisible(), !c.embedded) << name;
        EXPECT_TRUE(edit("eDATABASE")->isVisible());
        EXPECT_EQ(label("DatabaseFile")->isVisible(), c.embedded);
        if (c.embedded) {
            EXPECT_EQ(label("DatabaseFile")->text(), embeddedFile());
        }
        // No notice about the database has arrived yet, so the line starts as not reachable. The
        // server name is the default localhost, because no HOST was written.
        EXPECT_EQ(action("N1")->text(), c.embedded ? QString("База данных SQLite TSD_DEPOT.sqlite НЕ ДОСТУПНА")
                                                   : QString("Сервер БД localhost НЕ ДОСТУПЕН"));
    }
}

TEST_F(MainWindowTest, OnTheEmbeddedDatabaseTheNameIsAllThatIsAskedAndTested) {
    open();
    MessageAnswerer answers;
    // The file follows the name as it is typed.
    QLineEdit* database = edit("eDATABASE");
    database->setFocus();
    // The typed keys replace the default name instead of being added to it.
    database->selectAll();
    QTest::keyClicks(database, "Shop2");
    EXPECT_EQ(label("DatabaseFile")->text(), embeddedFile("Shop2"));

    // Enter in the name runs the test at once; it names the file it opened.
    QTest::keyClick(database, Qt::Key_Return);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].title, "УСПЕШНО");
    EXPECT_EQ(answers.messages()[0].text, "Подключение к базе данных SQLite: " + embeddedFile("Shop2"));
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Information);
    // The result box and the re-enabling of the button are separate events. click() on a disabled
    // button does nothing, so the next test may start only after this wait.
    EXPECT_TRUE(WaitUntil([&] { return button("RzButton1")->isEnabled(); }));
    // The test saves nothing: no setting, and no new database file left behind.
    EXPECT_TRUE(mainKeys().isEmpty());
    // A lambda rather than a value, because the folder is listed again after the second connection
    // test.
    auto files = [&] { return QDir(dir_.path() + "/DB").entryList(QDir::Files); };
    EXPECT_EQ(files(), QStringList());
    // The server's own file is another matter: it is about to make it anyway.
    answers.clear();
    database->setText("TSD_DEPOT");
    button("RzButton1")->click();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].text, "Подключение к базе данных SQLite: " + embeddedFile());
    EXPECT_TRUE(WaitUntil([&] { return button("RzButton1")->isEnabled(); }));
    EXPECT_TRUE(files().contains("TSD_DEPOT.sqlite")) << files().join(' ').toStdString();
    database->setText("Shop2");

    // No password is asked for: saving needs the name only, and the server login in the
    // file stays as it was loaded.
    answers.clear();
    // Ctrl+S reaches the action only while its window is active, and the message boxes before this
    // may have taken the activation away.
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    database->setFocus();
    QTest::keyClick(database, Qt::Key_S, Qt::ControlModifier);
    // Nothing signals that no box came up, so the event loop gets a short while in which one could
    // appear.
    QTest::qWait(50);
    // The streamed part is evaluated only when the expectation fails, so messages()[0] is not
    // touched on an empty list.
    EXPECT_TRUE(answers.messages().empty()) << answers.messages()[0].text.toStdString();
    EXPECT_EQ(ReadMainSetting("DATABASE"), "Shop2");
    EXPECT_EQ(ReadMainSetting("USER"), "SA");
    EXPECT_EQ(ReadMainSetting("HOST"), "localhost");
    EXPECT_EQ(DatabaseName(), "Shop2");

    // An empty name is still refused.
    database->setText(" ");
    // Triggered directly instead of by key; the single space in the field has to count as empty.
    action("Action2")->trigger();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].text, "Заполните поле \"База данных\"");
    EXPECT_EQ(ReadMainSetting("DATABASE"), "Shop2");

    // The state line names the file the server checks since the start.
    core_->databaseStateNotice("YES");
    EXPECT_EQ(action("N1")->text(), "База данных SQLite TSD_DEPOT.sqlite ДОСТУПНА");
}

TEST_F(MainWindowTest, EnterWalksTheServerLoginFieldsThenRunsTheConnectionTest) {
    int refusingPort = 0;
    {
        test::SilentServer gone;  // its port, closed again: connections are refused
        refusingPort = gone.port();
    }
    EXPECT_TRUE(WriteMainSetting("DRIVER", "MSSQL").isOk());
    open();
    MessageAnswerer answers;
    // SQL Server notation: the port follows the host after a comma, so the whole address fits in
    // the one field.
    edit("eHOST")->setText(QString("127.0.0.1,%1").arg(refusingPort));
    edit("eUSER")->setFocus();
    // Each key goes to whatever has the focus at that moment, so the walk is user, password,
    // database, host, and a wrong step shows up at the field where it happened.
    for (const char* next : {"ePASSWORD", "eDATABASE", "eHOST"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), edit(next)) << next;
    }

    // Enter elsewhere does nothing.
    edit("ePORT")->setFocus();
    // Key_Enter is the keypad key, Key_Return the main one; the other steps of this test use
    // Key_Return.
    QTest::keyClick(edit("ePORT"), Qt::Key_Enter);
    QTest::qWait(100);
    EXPECT_EQ(QApplication::focusWidget(), edit("ePORT"));
    EXPECT_TRUE(answers.messages().empty());
    EXPECT_TRUE(button("RzButton1")->isEnabled());

    // The fourth Enter tests; the controls wait for the result.
    edit("eHOST")->setFocus();
    QTest::keyClick(edit("eHOST"), Qt::Key_Return);
    // Checked straight after the key with no wait between, so the controls must already be
    // disabled when the key handler returns. That is what keeps a second test or a save from
    // starting meanwhile.
    EXPECT_FALSE(action("Action1")->isEnabled());
    EXPECT_FALSE(action("Action2")->isEnabled());
    for (const char* name : {"RzButton1", "RzBitBtn2", "RzButton2"}) EXPECT_FALSE(button(name)->isEnabled()) << name;
    // Nothing listens there: the test fails, naming the server it tried.
    ASSERT_TRUE(answers.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
    // Only the first line is fixed; the reason after the line break is left open.
    EXPECT_TRUE(answers.messages()[0].text.startsWith(
        QString("Ошибка подключения к серверу базы данных: 127.0.0.1,%1\n").arg(refusingPort)))
        << answers.messages()[0].text.toStdString();
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(WaitUntil([&] { return button("RzButton1")->isEnabled(); }));
    EXPECT_TRUE(action("Action1")->isEnabled() && action("Action2")->isEnabled() &&
                button("RzBitBtn2")->isEnabled() && button("RzButton2")->isEnabled());
    // DRIVER is the key this test wrote itself, so the host typed into the field has not reached
    // the file.
    EXPECT_EQ(mainKeys(), QStringList({"DRIVER"}));  // the test saves nothing
}

TEST_F(MainWindowTest, ConnectionTestFailureAndEmptyDatabaseField) {
    // A plain file where the database folder belongs: the embedded database cannot open.
    QDir(dir_.path()).rmdir("DB");
    // Must come before open(), and after rmdir, which removes only an empty folder; a file cannot
    // take the name while the folder exists.
    ASSERT_TRUE(test::WriteFileBytes(dir_.path() + "/DB", "x"));
    open();
    MessageAnswerer answers;
    button("RzButton1")->click();
    ASSERT_TRUE(answers.waitFor(1));
    const QString head = "Ошибка подключения к базе данных SQLite: " + embeddedFile() + "\n";
    EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
    EXPECT_TRUE(answers.messages()[0].text.startsWith(head)) << answers.messages()[0].text.toStdString();
    // Longer than the head means that some reason follows the file name, whatever its wording.
    EXPECT_GT(answers.messages()[0].text.size(), head.size());
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(WaitUntil([&] { return button("RzButton1")->isEnabled(); }));

    edit("eDATABASE")->setText("   ");
    button("RzButton1")->click();
    // The answers were not cleared, so the count goes on: the failed connection is message 0 and
    // this one message 1.
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.messages()[1].title, "Ошшибка..");
    EXPECT_EQ(answers.messages()[1].text, "Заполните поле \"База данных\"");
    EXPECT_EQ(answers.messages()[1].icon, QMessageBox::Information);
    // The window's own focusWidget() is asked, not the application's, because it also holds while
    // the window is not the active one.
    EXPECT_EQ(w().focusWidget(), edit("eDATABASE"));
    EXPECT_TRUE(button("RzButton1")->isEnabled());  // no test was started
}

// Every server field is blanked in turn and must block the save with its own message, the focus
// moved to it and nothing written. After that one complete save is checked key by key, then the
// separate saving of the listener settings.
TEST_F(MainWindowTest, SavingChecksEveryServerFieldThenWritesExactlyTheFourKeys) {
    EXPECT_TRUE(WriteMainSetting("DRIVER", "MSSQL").isOk());
    open();
    MessageAnswerer answers;
    const struct {
        const char* blank;
        const char* message;
    } cases[] = {
        {"eUSER", "Заполните поле \"Пользователь\""},
        {"ePASSWORD", "Заполните поле \"Пароль"},
        {"eDATABASE", "Заполните поле \"База данных\""},
        {"eHOST", "Заполните поле \"Сервер\""},
    };
    for (const auto& c : cases) {
        answers.clear();
        // All four fields are filled again in each round before one is blanked, so the message can
        // only come from the field under test. Two spaces must count as empty.
        edit("eUSER")->setText("u 1");
        edit("ePASSWORD")->setText("p;w");
        edit("eDATABASE")->setText(" DB2 ");
        edit("eHOST")->setText("h2");
        edit(c.blank)->setText("  ");
        w().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        // Starting from the user field makes the focus change visible in the other three cases.
        edit("eUSER")->setFocus();
        QTest::keyClick(edit("eUSER"), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(answers.waitFor(1)) << c.message;
        EXPECT_EQ(answers.messages()[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(answers.messages()[0].title, "Ошшибка..");
        EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Information);
        EXPECT_EQ(w().focusWidget(), edit(c.blank)) << c.message;
        // A refusal writes none of the fields, not even the valid ones, so the checks have to be
        // complete before the first write.
        EXPECT_EQ(mainKeys(), QStringList({"DRIVER"})) << c.message;
    }

    answers.clear();
    // The last round blanked only the host, so the other fields still hold "u 1", "p;w" and " DB2
    // ", and this completes the set.
    edit("eHOST")->setText("h2");
    button("RzBitBtn2")->click();
    QTest::qWait(50);
    EXPECT_TRUE(answers.messages().empty());  // no message on success
    EXPECT_EQ(mainKeys(), QStringList({"DATABASE", "DRIVER", "HOST", "PASSWORD", "USER"}));
    EXPECT_EQ(ReadMainSetting("USER"), "u 1");
    EXPECT_EQ(ReadMainSetting("DATABASE"), "DB2");
    EXPECT_EQ(ReadMainSetting("HOST"), "h2");
    EXPECT_TRUE(IsProtected(ReadMainSetting("PASSWORD")));
    EXPECT_EQ(UnprotectSecret(ReadMainSetting("PASSWORD")), "p;w");
    // Searches the raw bytes of the whole file, so the plain password may not turn up under any
    // key.
    EXPECT_FALSE(test::FileBytes(SettingsFile()).contains("p;w"));
    // The spaces typed around the name survive here, while the setting above reads back as "DB2"
    // and the script below uses the name without them.
    EXPECT_EQ(DatabaseName(), " DB2 ");
    // The scripts follow the new service name.
    EXPECT_TRUE(test::FileBytes(dir_.path() + "/ZLDRS_start.sh").contains("ServiceZLDRServer_DB2"));

    // The listener settings, as typed and without a check.
    edit("ePORT")->setText("abc");
    autoOpen()->setChecked(true);
    button("RzButton2")->click();
    EXPECT_EQ(ReadMainSetting("PORT"), "abc");
    EXPECT_EQ(ReadMainSetting("chAutoOpenPort"), "1");
    autoOpen()->setChecked(false);
    button("RzButton2")->click();
    EXPECT_EQ(ReadMainSetting("chAutoOpenPort"), "0");
    EXPECT_TRUE(answers.messages().empty());
}

TEST_F(MainWindowTest, StateLineAndIconsFollowTheDatabaseNotices) {
    EXPECT_TRUE(WriteMainSetting("DRIVER", "MSSQL").isOk());
    EXPECT_TRUE(WriteMainSetting("HOST", "db1").isOk());
    open();
    // Compares the order as well as the contents: a reordered menu fails.
    EXPECT_EQ(menu()->actions(), QList<QAction*>({action("miclose"), action("miproperties"), action("N1")}));
    EXPECT_EQ(action("miclose")->text(), "Закрыть сервер");
    EXPECT_EQ(action("miproperties")->text(), "Показать форму сервера");
    EXPECT_TRUE(action("miclose")->isVisible());
    EXPECT_EQ(tray()->toolTip(), "Zeldar. ");
    EXPECT_EQ(action("N1")->text(), "Сервер БД db1 НЕ ДОСТУПЕН");
    const QImage gray = image(ui::DatabaseStateIcon(false));
    const QImage green = image(ui::DatabaseStateIcon(true));
    // Without these two checks the icon comparisons below would also pass with empty or identical
    // pictures.
    ASSERT_FALSE(gray.isNull());
    ASSERT_NE(gray, green);
    EXPECT_EQ(image(tray()->icon()), gray);

    struct Step {
        const char* notice;
        const char* line;
        bool reachable;
    };
    // The first row repeats the state at the start and the third repeats the second, so a notice
    // without a change must leave line and icons as they are.
    const Step steps[] = {{"NO", "Сервер БД db1 НЕ ДОСТУПЕН", false},
                          {"YES", "Сервер БД db1 ДОСТУПЕН", true},
                          {"YES", "Сервер БД db1 ДОСТУПЕН", true},
                          {"NO", "Сервер БД db1 НЕ ДОСТУПЕН", false}};
    for (const Step& s : steps) {
        core_->databaseStateNotice(s.notice);
        const QImage expected = s.reachable ? green : gray;
        EXPECT_EQ(action("N1")->text(), QString::fromUtf8(s.line)) << s.notice;
        EXPECT_EQ(image(action("N1")->icon()), expected) << s.notice;
        EXPECT_EQ(image(w().windowIcon()), expected) << s.notice;
        EXPECT_EQ(image(tray()->icon()), expected) << s.notice;
    }

    // An icon file in the current folder comes first; the line names the server as the
    // field shows it.
    QImage red(32, 32, QImage::Format_ARGB32);
    // A plain colour, so one pixel in the middle is enough to recognise the file's icon.
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir_.path() + "/green.ico", "ICO"));
    // The field is changed but not saved: the file still says db1, and the line must say db9.
    edit("eHOST")->setText("db9");
    core_->databaseStateNotice("YES");
    EXPECT_EQ(image(w().windowIcon()).pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(image(tray()->icon()).pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(action("N1")->text(), "Сервер БД db9 ДОСТУПЕН");
}

TEST_F(MainWindowTest, ServiceModeOffersNoClose) {
    open(true);
    EXPECT_FALSE(action("miclose")->isVisible());
}

TEST_F(MainWindowTest, WithoutATrayTheWindowIsThereFromTheStartAndStaysReachable) {
    // The steps of open() are repeated here so that visibility is checked right after
    // construction, before the wait for activation runs the event loop.
    core_ = std::make_unique<ServerCore>(service_, false);
    window_ = new ui::MainWindow(*new MainWindowAdapter(*core_));
    // Nothing else shows it: no tray to double-click.
    EXPECT_TRUE(w().isVisible());
    EXPECT_TRUE(w().windowState() & Qt::WindowMaximized);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));

    // The close box cannot hide it where nothing would bring it back: it goes down to the
    // task bar, and the server goes on.
    w().close();
    // Closing could have deleted the window; stopping here keeps the following lines from
    // dereferencing null.
    ASSERT_TRUE(window_);
    EXPECT_TRUE(w().isVisible());
    EXPECT_TRUE(w().isMinimized());
    EXPECT_FALSE(core_->closingForGood());

    // The offscreen platform has no tray to click, so the signal is sent by hand.
    emit tray()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w().isVisible());
    EXPECT_FALSE(w().isMinimized());
    EXPECT_TRUE(w().windowState() & Qt::WindowMaximized);
    w().hide();
    action("miproperties")->trigger();
    EXPECT_TRUE(w().isVisible());

    bool ended = false;
    QObject::connect(core_.get(), &ServerCore::closedForGood, [&] { ended = true; });
    action("miclose")->trigger();
    // The stop flag must be set by the time trigger() returns; the rest of the shutdown is waited
    // for below.
    EXPECT_TRUE(service_.stopFlag.load());
    // Both must happen: the core reports its end and the window is deleted, which turns window_
    // null.
    EXPECT_TRUE(WaitUntil([&] { return ended && !window_; }));

    // Said once in the log.
    EXPECT_EQ(logText().count("Область уведомлений недоступна: значок сервера не показан, сервер работает"), 1);
}

TEST_F(MainWindowTest, ListenerThatCannotOpenIsReportedInABox) {
    // Keeps the port occupied to the end of the test, so the listener cannot bind to it.
    test::SilentServer holder;  // holds the port
    EXPECT_TRUE(WriteMainSetting("PORT", QString::number(holder.port())).isOk());
    EXPECT_TRUE(WriteMainSetting("chAutoOpenPort", "1").isOk());
    // Has to exist before open(), because the box comes up during the start and needs someone to
    // answer it.
    MessageAnswerer answers;
    open();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(answers.messages()[0].text.isEmpty());
    EXPECT_FALSE(service_.TCPServer.active());
    EXPECT_TRUE(logText().contains(": TCPServer ZELDAR service НЕ ОТКРЫТ — port "));
    EXPECT_TRUE(w().isVisible());  // the window goes on
}

// Two things run at once: the connection test hangs on a mute database server while a terminal
// talks to the listener from a second thread. The terminal must get its answer before the
// connection test is over.
TEST_F(MainWindowTest, TerminalsAreAnsweredWhileATestWaitsForAnUnreachableServer) {
    test::SilentServer sqlServer;  // a database server that hangs
    EXPECT_TRUE(WriteMainSetting("DRIVER", "MSSQL").isOk());
    EXPECT_TRUE(WriteMainSetting("HOST", QString("127.0.0.1,%1").arg(sqlServer.port())).isOk());
    EXPECT_TRUE(WriteMainSetting("PORT", "abc").isOk());  // the core opens nothing; the test opens the listener
    // The greeting and the command handler are set before the listener is activated, so the first
    // terminal already finds both. Each lambda holds its own copy of the exchange state.
    service_.TCPServer.setGreeting(
        [state = service_.exchangeState()](TerminalConnection& c) { return TCPServerGreet(c, state); });
    ServerState exchange = service_.exchangeState();
    exchange.commands = BuiltInCommands();
    service_.TCPServer.setExecute([exchange](TerminalConnection& c) { TCPServerExecuteCommand(c, exchange); });
    open();
    // Port 0 lets the system choose a free one; the real number can be read only once the listener
    // is active.
    service_.TCPServer.setPort(0);
    service_.TCPServer.setActive(true);
    const int port = service_.TCPServer.boundPort();

    MessageAnswerer answers;
    button("RzButton1")->click();
    // Without a connection test in progress the rest would prove nothing, so the test stops here.
    ASSERT_FALSE(button("RzButton1")->isEnabled());

    // Every exchange logs through the main thread: it is answered only if that thread is free.
    std::atomic<bool> done{false};
    QStringList reply;
    // The exchange blocks until it is answered, so it needs a thread of its own; on the main
    // thread it would hold up the very thread that has to serve it.
    std::thread terminal([&] {
        test::TerminalClient client(port, std::chrono::seconds(10));
        reply = client.exchange("TESTCONNECTION");
        done = true;
    });
    // Longer than the client's own 10 seconds, so a client that times out is normally finished
    // before this wait gives up.
    const bool answered = WaitUntil([&] { return done.load(); }, std::chrono::seconds(20));
    // Sampled at once, before the join, because the connection test may end at any moment.
    const bool testStillRunning = !button("RzButton1")->isEnabled();
    // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
    // whole program. It also makes reply ready to be read here.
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
    EXPECT_TRUE(WaitUntil([&] { return button("RzButton1")->isEnabled(); }));
    // The listener is stopped while the service and the core still exist; TearDown does not do it.
    service_.TCPServer.setActive(false);
}

}  // namespace
