// The FTP settings frame under Qt's offscreen platform: every edit writes its one key at
// once, Load() writes nothing, and the connection test against a real FTP server.

#include "ui/ftp_frame.h"

#include "host/paths.h"
#include "host/protect.h"
#include "host/settings.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/gui_support.h"
#include "update/ftp_settings.h"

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
using zldr::test::WaitUntil;

namespace {

class FtpFrameTest : public test::GuiHomeTest {
protected:
    void open() {
        frame_ = std::make_unique<ui::TfrFtp>();
        frame_->Load();
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    }

    static QString stored(const char* key) { return ReadSetting(FtpSettingsFile(), "updateFTP", key, "<none>"); }
    static void store(const char* key, const QString& value) { WriteSetting(FtpSettingsFile(), "updateFTP", key, value); }
    QByteArray file() const { return test::FileBytes(FtpSettingsFile()); }

    // Typing as a person does: the field gets the focus, then the keys.
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    ui::TfrFtp& f() { return *frame_; }

    std::unique_ptr<ui::TfrFtp> frame_;
};

TEST_F(FtpFrameTest, LoadShowsTheStoredValuesAndWritesNothing) {
    store("FtpServer", "ftp.shop");
    store("Login", "61646D696E");
    store("Passwd", ProtectSecret("s3cret"));
    store("Pasv", "0");
    store("Port", "2121");
    store("Dir", update::EncodeHexText("upd/zldr"));
    const QByteArray before = file();
    MessageAnswerer answers;
    open();
    EXPECT_EQ(f().eFtpServer->text(), "ftp.shop");
    EXPECT_EQ(f().eLogin->text(), "admin");
    EXPECT_EQ(f().ePasswd->text(), "s3cret");
    EXPECT_EQ(f().ePasswd->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f().chPasv->isChecked());
    EXPECT_EQ(f().ePort->text(), "2121");
    EXPECT_EQ(f().eDir->text(), "upd/zldr");
    QTest::qWait(50);
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(answers.messages().empty());

    // An older hex text password still reads; defaults without a file.
    store("Passwd", "717765");
    f().Load();
    EXPECT_EQ(f().ePasswd->text(), "qwe");
    QFile::remove(FtpSettingsFile());
    f().Load();
    EXPECT_TRUE(f().chPasv->isChecked());
    EXPECT_EQ(f().ePort->text(), "21");
    EXPECT_EQ(f().eLogin->text(), "");
    EXPECT_FALSE(QFile::exists(FtpSettingsFile()));
}

TEST_F(FtpFrameTest, EveryEditWritesItsKeyAtOnce) {
    open();
    MessageAnswerer answers;
    type(f().eFtpServer, "  ftp.shop ");
    EXPECT_EQ(stored("FtpServer"), "ftp.shop");
    type(f().eLogin, "ab");
    EXPECT_EQ(stored("Login"), "6162");
    type(f().ePasswd, " p w ");
    EXPECT_TRUE(IsProtected(stored("Passwd")));
    EXPECT_EQ(UnprotectSecret(stored("Passwd")), "p w");
    EXPECT_FALSE(file().contains("p w"));

    // A blank inside a folder name can be typed; the ends are not stored, and the field
    // drops them once the edit ends.
    type(f().eDir, " upd dir ");
    EXPECT_EQ(f().eDir->text(), " upd dir ");
    EXPECT_EQ(update::DecodeHexText(stored("Dir")), "upd dir");
    f().ePort->setFocus();
    EXPECT_EQ(f().eDir->text(), "upd dir");

    QTest::mouseClick(f().chPasv, Qt::LeftButton);
    EXPECT_EQ(stored("Pasv"), "0");
    QTest::mouseClick(f().chPasv, Qt::LeftButton);
    EXPECT_EQ(stored("Pasv"), "1");

    f().ePort->selectAll();
    QTest::keyClick(f().ePort, Qt::Key_Backspace);
    EXPECT_EQ(stored("Port"), "<none>");  // clearing stores nothing
    type(f().ePort, "2121");
    EXPECT_EQ(stored("Port"), "2121");
    EXPECT_TRUE(answers.messages().empty());
}

TEST_F(FtpFrameTest, PortThatIsNoIntegerIsRefusedWithItsMessage) {
    store("Port", "2121");
    open();
    MessageAnswerer answers;
    // Pasted whole, as the text "2x".
    QGuiApplication::clipboard()->setText("2x");
    f().ePort->setFocus();
    f().ePort->selectAll();
    f().ePort->paste();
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
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(f().ePort, &leave);
        } else {
            QFocusEvent out(QEvent::FocusOut, c.reason);
            QCoreApplication::sendEvent(f().ePort, &out);
        }
        QTest::qWait(50);
        EXPECT_EQ(answers.messages().size(), c.message ? 1u : 0u) << int(c.type) << " " << int(c.reason);
    }
    EXPECT_EQ(stored("Port"), "2121");

    // An integer again: stored as typed, and leaving says nothing.
    answers.clear();
    f().ePort->selectAll();
    QTest::keyClicks(f().ePort, "21");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f().ePort, &leave);
    QTest::qWait(50);
    EXPECT_EQ(stored("Port"), "21");
    EXPECT_TRUE(answers.messages().empty());
}

class FtpFrameServerTest : public FtpFrameTest {
protected:
    void SetUp() override {
        FtpFrameTest::SetUp();
        ASSERT_TRUE(server_.start());
        server_.put("upd/zldrserver", "x");
        open();
    }

    // Fills the fields as the settings would and runs the test; the one message it shows.
    test::ShownMessage runTest(const QString& password, const QString& dir, bool passive) {
        f().eFtpServer->setText("127.0.0.1");
        f().eLogin->setText(server_.user());
        f().ePasswd->setText(password);
        f().ePort->setText(QString::number(server_.port()));
        f().eDir->setText(dir);
        f().chPasv->setChecked(passive);
        MessageAnswerer answers;
        const QByteArray before = file();
        f().RzButton1->click();
        EXPECT_FALSE(f().RzButton1->isEnabled());
        EXPECT_TRUE(answers.waitFor(1, std::chrono::seconds(90)));
        EXPECT_TRUE(WaitUntil([&] { return f().RzButton1->isEnabled(); }));
        EXPECT_EQ(file(), before);  // the test writes nothing
        return answers.messages().empty() ? test::ShownMessage{} : answers.messages()[0];
    }

    test::FtpServer server_;
};

TEST_F(FtpFrameServerTest, ReachableServerAndFolderInBothModes) {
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
    ASSERT_GT(second, 0) << commands.join(", ").toStdString();
    const QStringList first = commands.mid(0, second), again = commands.mid(second);
    EXPECT_TRUE(first.contains("PASV ") && !first.filter(QRegularExpression("^PORT ")).size())
        << commands.join(", ").toStdString();
    EXPECT_TRUE(!again.contains("PASV ") && again.filter(QRegularExpression("^PORT ")).size() == 1)
        << commands.join(", ").toStdString();
    EXPECT_EQ(first.filter(QRegularExpression("^NLST")).size(), 1) << commands.join(", ").toStdString();
}

TEST_F(FtpFrameServerTest, WrongPasswordAndMissingFolder) {
    auto m = runTest("wrong", "upd", true);
    EXPECT_EQ(m.title, "Сообщение");
    EXPECT_TRUE(m.text.startsWith("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n")) << m.text.toStdString();
    EXPECT_GT(m.text.size(), QString("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n").size());
    EXPECT_EQ(m.icon, QMessageBox::Critical);

    m = runTest(server_.password(), "nowhere", true);
    EXPECT_EQ(m.title, "Сообщение");
    EXPECT_TRUE(m.text.startsWith("К каталогу: nowhere   НЕТ ДОСТУПА !!!\n")) << m.text.toStdString();
    EXPECT_EQ(m.icon, QMessageBox::Critical);

    // A port that is no integer fails the connect, with the same message.
    f().ePort->setText("2x");
    MessageAnswerer answers;
    f().RzButton1->click();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_TRUE(answers.messages()[0].text.startsWith("К FTP серверу:  127.0.0.1   НЕТ ДОСТУПА !!!\n"));
}

}  // namespace
