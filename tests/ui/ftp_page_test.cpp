// The FTP update page under Qt's offscreen platform: every edit writes its one key at
// once, Load() writes nothing, and the connection test against a real FTP server.

#include "ui/ftp_page.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/gui_support.h"
#include "ui/named_child.h"
#include "update/ftp_settings.h"
#include "update/signature.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zldr;
using zldr::test::MessageAnswerer;
using zldr::test::NamedChild;
using zldr::test::WaitUntil;

namespace {

// The fixture opens a page for each test, finds its widgets by object name and compares them with
// the "updateFTP" section of the settings file. It checks both directions: Load() turns stored
// text into field text, and keys, pastes and clicks turn into stored text. store() and stored()
// bypass the page, so a stored value reaches the fields only through a later Load(), which open()
// also runs. The server fixture adds a local FTP server and drives the test button, reading the
// outcome from the message shown and from the commands the server recorded.
class FtpPageTest : public test::GuiHomeTest {
protected:
    void open() {
        frame_ = std::make_unique<ui::FtpPage>();
        frame_->Load();
        frame_->show();
        // Focus and typing need an active window. A failed ASSERT returns from open() only; the
        // calling test runs on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    }

    static QString stored(const char* key) { return ReadSetting(FtpSettingsFile(), "updateFTP", key, "<none>"); }
    static void store(const char* key, const QString& value) { EXPECT_TRUE(WriteSetting(FtpSettingsFile(), "updateFTP", key, value).isOk()); }
    // Raw bytes, so a comparison also catches a write to a key the test does not look at.
    QByteArray file() const { return test::FileBytes(FtpSettingsFile()); }

    // Typing as a person does: the field gets the focus, then the keys.
    static void type(QLineEdit* edit, const QString& text) {
        // Taking the focus also ends the edit in the field that had it. The text goes in at the
        // cursor and replaces nothing unless the caller selected it.
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    ui::FtpPage& f() { return *frame_; }
    // Needs open() first, as the search starts at the page.
    QLineEdit* edit(const char* name) { return NamedChild<QLineEdit>(frame_.get(), name); }
    QCheckBox* passiveBox() { return NamedChild<QCheckBox>(frame_.get(), "chPasv"); }
    QPushButton* testButton() { return NamedChild<QPushButton>(frame_.get(), "RzButton1"); }

    std::unique_ptr<ui::FtpPage> frame_;
};

TEST_F(FtpPageTest, LoadShowsTheStoredValuesAndWritesNothing) {
    store("FtpServer", "ftp.shop");
    // Hex text, two digits a character: 61 64 6D 69 6E must show as "admin".
    store("Login", "61646D696E");
    store("Passwd", ProtectSecret("s3cret"));
    store("Pasv", "0");
    store("Port", "2121");
    store("Dir", update::EncodeHexText("upd/zldr"));
    store("UpdatePublicKey", "bm90IGEga2V5IGF0IGFsbA==");
    // Taken after the seeding and before open(), so a write by Load() or by showing the page would
    // change the bytes.
    const QByteArray before = file();
    MessageAnswerer answers;
    open();
    EXPECT_EQ(edit("eFtpServer")->text(), "ftp.shop");
    EXPECT_EQ(edit("eLogin")->text(), "admin");
    EXPECT_EQ(edit("ePasswd")->text(), "s3cret");
    EXPECT_EQ(edit("ePasswd")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(passiveBox()->isChecked());
    EXPECT_EQ(edit("ePort")->text(), "2121");
    EXPECT_EQ(edit("eDir")->text(), "upd/zldr");
    EXPECT_EQ(edit("eUpdatePublicKey")->text(), "bm90IGEga2V5IGF0IGFsbA==");
    // Runs the event loop, so a delayed write or message would arrive before the checks.
    QTest::qWait(50);
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(answers.messages().empty());

    // An older hex text password still reads; defaults without a file.
    store("Passwd", "717765");
    // The same page loads again: 71 77 65 is read as "qwe" although it lacks the protected form.
    f().Load();
    EXPECT_EQ(edit("ePasswd")->text(), "qwe");
    QFile::remove(FtpSettingsFile());
    // The fields still hold the earlier values, so Load() must reset them: the port from 2121 to
    // 21, the login from "admin" to empty.
    f().Load();
    EXPECT_TRUE(passiveBox()->isChecked());
    EXPECT_EQ(edit("ePort")->text(), "21");
    EXPECT_EQ(edit("eLogin")->text(), "");
    EXPECT_EQ(edit("eUpdatePublicKey")->text(), "");
    EXPECT_FALSE(QFile::exists(FtpSettingsFile()));
}

TEST_F(FtpPageTest, EveryEditWritesItsKeyAtOnce) {
    open();
    MessageAnswerer answers;
    type(edit("eFtpServer"), "  ftp.shop ");
    EXPECT_EQ(stored("FtpServer"), "ftp.shop");
    type(edit("eLogin"), "ab");
    EXPECT_EQ(stored("Login"), "6162");
    type(edit("ePasswd"), " p w ");
    EXPECT_TRUE(IsProtected(stored("Passwd")));
    EXPECT_EQ(UnprotectSecret(stored("Passwd")), "p w");
    // Searches the whole file, so the plain password may not turn up under another key either.
    EXPECT_FALSE(file().contains("p w"));

    // A blank inside a folder name can be typed; the ends are not stored, and the field
    // drops them once the edit ends.
    type(edit("eDir"), " upd dir ");
    // Trimming the field at each key would lose the blank just typed after "upd" and end in
    // "upddir".
    EXPECT_EQ(edit("eDir")->text(), " upd dir ");
    EXPECT_EQ(update::DecodeHexText(stored("Dir")), "upd dir");
    edit("ePort")->setFocus();
    EXPECT_EQ(edit("eDir")->text(), "upd dir");

    // The point lies near the left edge, over the box itself; a check box wider than its label
    // ignores a click in the empty part. The box starts checked, so the first click stores 0.
    QTest::mouseClick(passiveBox(), Qt::LeftButton, {}, QPoint(8, passiveBox()->height() / 2));
    EXPECT_EQ(stored("Pasv"), "0");
    QTest::mouseClick(passiveBox(), Qt::LeftButton, {}, QPoint(8, passiveBox()->height() / 2));
    EXPECT_EQ(stored("Pasv"), "1");

    edit("ePort")->selectAll();
    QTest::keyClick(edit("ePort"), Qt::Key_Backspace);
    EXPECT_EQ(stored("Port"), "<none>");  // clearing stores nothing
    type(edit("ePort"), "2121");
    EXPECT_EQ(stored("Port"), "2121");
    EXPECT_TRUE(answers.messages().empty());
}

TEST_F(FtpPageTest, PublicKeyPastedIntoItsFieldChecksUpdatesAtOnce) {
    QTemporaryDir keys;
    const Result<QString> generated = update::GenerateUpdateKeys(keys.path());
    ASSERT_TRUE(generated.isOk()) << generated.message().toStdString();
    const QString publicKey = *generated;
    const QString signedFile = keys.filePath("zldrserver");
    ASSERT_TRUE(test::WriteFileBytes(signedFile, "new build"));
    ASSERT_TRUE(test::WriteFileBytes(keys.filePath("project.file"), "zldrserver\n"));
    const auto release = update::SignRelease(keys.path(), QStringLiteral("1.0"), keys.filePath("update.key"));
    ASSERT_TRUE(release.isOk()) << release.message().toStdString();
    // Reads the settings anew on each call, so the result follows the stored key and not the page.
    const auto verified = [&] {
        return update::VerifyFileAgainstManifest(signedFile, QStringLiteral("zldrserver"), keys.path(),
                                                 update::ReadFtpSettings().publicKey)
            .isOk();
    };
    open();

    // Pasted as copied from the key file, blanks around it.
    QGuiApplication::clipboard()->setText("  " + publicKey + " ");
    QLineEdit* field = edit("eUpdatePublicKey");
    field->setFocus();
    field->paste();
    // The blanks around the key are dropped in the file, though the field keeps them.
    EXPECT_EQ(stored("UpdatePublicKey"), publicKey);
    EXPECT_TRUE(verified());

    // Every change is written, a wrong key too: the updater refuses to install with it.
    field->end(false);
    // Removes the trailing blank that was pasted, so the stored key stays the same; the x typed
    // next then directly follows the key.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(stored("UpdatePublicKey"), publicKey);
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(stored("UpdatePublicKey"), publicKey + "x");
    EXPECT_FALSE(verified());
    field->clear();
    // clear() does not emit textEdited. A letter typed and deleted makes the empty text the result
    // of a user's edit.
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Backspace);
    // An emptied key is stored as empty text, unlike the port, where clearing stores nothing.
    EXPECT_EQ(stored("UpdatePublicKey"), "");
}

TEST_F(FtpPageTest, PortThatIsNoIntegerIsRefusedWithItsMessage) {
    store("Port", "2121");
    open();
    MessageAnswerer answers;
    // Pasted whole, as the text "2x".
    QGuiApplication::clipboard()->setText("2x");
    edit("ePort")->setFocus();
    edit("ePort")->selectAll();
    // One paste is one edit. Typed key by key, "2" would be a valid port and would replace the
    // stored 2121 before the x came.
    edit("ePort")->paste();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.messages()[0].text, "Значение 2x не является целым числом.");
    EXPECT_EQ(answers.messages()[0].title, "");
    EXPECT_EQ(answers.messages()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(stored("Port"), "2121");

    // Again when the mouse or the focus leaves the field; not for another window coming up.
    struct Case {
        QEvent::Type type;
        Qt::FocusReason reason;
        bool message;
    };
    const Case cases[] = {{QEvent::Leave, Qt::OtherFocusReason, true},
                          {QEvent::FocusOut, Qt::TabFocusReason, true},
                          {QEvent::FocusOut, Qt::MouseFocusReason, true},
                          {QEvent::FocusOut, Qt::ActiveWindowFocusReason, false},
                          {QEvent::FocusOut, Qt::PopupFocusReason, false}};
    for (const Case& c : cases) {
        answers.clear();
        if (c.type == QEvent::Leave) {
            // Sent straight to the field, which still holds "2x"; the real mouse and focus stay
            // where they are, so each case tests just one event.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(edit("ePort"), &leave);
        } else {
            QFocusEvent out(QEvent::FocusOut, c.reason);
            QCoreApplication::sendEvent(edit("ePort"), &out);
        }
        // Gives a wrong or second message time to appear, as the count must be exact.
        QTest::qWait(50);
        EXPECT_EQ(answers.messages().size(), c.message ? 1u : 0u) << int(c.type) << " " << int(c.reason);
    }
    EXPECT_EQ(stored("Port"), "2121");

    // An integer again: stored as typed, and leaving says nothing.
    answers.clear();
    edit("ePort")->selectAll();
    // Replaces the selected "2x"; both "2" and "21" are integers, so no message comes on the way.
    QTest::keyClicks(edit("ePort"), "21");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(edit("ePort"), &leave);
    QTest::qWait(50);
    EXPECT_EQ(stored("Port"), "21");
    EXPECT_TRUE(answers.messages().empty());
}

// The page is already open when a test body starts. A failed ASSERT in SetUp() keeps the body from
// running.
class FtpPageServerTest : public FtpPageTest {
protected:
    void SetUp() override {
        FtpPageTest::SetUp();
        ASSERT_TRUE(server_.start());
        // This file makes "upd" a folder the server can list.
        server_.put("upd/zldrserver", "x");
        open();
    }

    // Fills the fields as the settings would and runs the test; the one message it shows.
    test::ShownMessage runTest(const QString& password, const QString& dir, bool passive) {
        edit("eFtpServer")->setText("127.0.0.1");
        edit("eLogin")->setText(server_.user());
        edit("ePasswd")->setText(password);
        edit("ePort")->setText(QString::number(server_.port()));
        edit("eDir")->setText(dir);
        passiveBox()->setChecked(passive);
        MessageAnswerer answers;
        // Taken after the fields are filled, so only writes by the connection test itself count.
        const QByteArray before = file();
        testButton()->click();
        // click() returns while the test is still running; the button stays disabled until it
        // ends.
        EXPECT_FALSE(testButton()->isEnabled());
        EXPECT_TRUE(answers.waitFor(1, std::chrono::seconds(90)));
        // Waits for the end of the run, since the next call's click on a disabled button would do
        // nothing.
        EXPECT_TRUE(WaitUntil([&] { return testButton()->isEnabled(); }));
        EXPECT_EQ(file(), before);  // the test writes nothing
        // A missing message has already failed the test above; the empty result avoids indexing an
        // empty list.
        return answers.messages().empty() ? test::ShownMessage{} : answers.messages()[0];
    }

    test::FtpServer server_;
};

TEST_F(FtpPageServerTest, ReachableServerAndFolderInBothModes) {
    // Passive goes first; the split of the commands below depends on this order.
    for (bool passive : {true, false}) {
        const auto m = runTest(server_.password(), "upd", passive);
        EXPECT_EQ(m.title, "Сообщение");
        EXPECT_EQ(m.text, "FTP сервер:  127.0.0.1    ДОСТУПЕН !!!") << m.text.toStdString();
        EXPECT_EQ(m.icon, QMessageBox::Information);
    }
    // The first test listed the folder over PASV, the second over PORT; the second closed
    // the first connection and logged in again.
    const QStringList commands = server_.commands();
    qsizetype second = -1;
    for (qsizetype i = 0; i < commands.size(); ++i)
        if (commands[i].startsWith("USER ")) second = i;
    // Ends as the index of the last USER. With a single login that opens the list it would be 0,
    // so a value above 0 shows that commands came before this login.
    ASSERT_GT(second, 0) << commands.join(", ").toStdString();
    const QStringList first = commands.mid(0, second), again = commands.mid(second);
    // contains() compares whole entries, and a command without an argument is recorded with its
    // trailing blank. PORT carries an argument, so it is matched by its start.
    EXPECT_TRUE(first.contains("PASV ") && !first.filter(QRegularExpression("^PORT ")).size())
        << commands.join(", ").toStdString();
    EXPECT_TRUE(!again.contains("PASV ") && again.filter(QRegularExpression("^PORT ")).size() == 1)
        << commands.join(", ").toStdString();
    EXPECT_EQ(first.filter(QRegularExpression("^NLST")).size(), 1) << commands.join(", ").toStdString();
}

TEST_F(FtpPageServerTest, WrongPasswordAndMissingFolder) {
    auto m = runTest("wrong", "upd", true);
    EXPECT_EQ(m.title, "Сообщение");
    EXPECT_TRUE(m.text.startsWith("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n")) << m.text.toStdString();
    // Some text must follow the line break; its wording is left open.
    EXPECT_GT(m.text.size(), QString("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n").size());
    EXPECT_EQ(m.icon, QMessageBox::Critical);

    // The login now succeeds, so the message names the folder and not the server.
    m = runTest(server_.password(), "nowhere", true);
    EXPECT_EQ(m.title, "Сообщение");
    EXPECT_TRUE(m.text.startsWith("К каталогу: nowhere   НЕТ ДОСТУПА !!!\n")) << m.text.toStdString();
    EXPECT_EQ(m.icon, QMessageBox::Critical);

    // A port that is no integer fails the connect, with the same message.
    edit("ePort")->setText("2x");
    MessageAnswerer answers;
    // Clicked directly, as runTest() would set a valid port again. The folder is still "nowhere",
    // yet the message names the server: the connect fails first.
    testButton()->click();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_TRUE(answers.messages()[0].text.startsWith("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n"));
}

}  // namespace
