#include "ui/ftp_frame.h"

#include "ui/background.h"
#include "ui/message_box.h"
#include "ui/widgets.h"

#include "host/notices.h"
#include "host/paths.h"
#include "update/ftp_client.h"
#include "update/ftp_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zldr::ui {

namespace {

// Blank text does not count as wrong, since a field being retyped passes through empty. " 21 " is
// accepted; "21a" is not, nor is a number too large for an int such as 99999999999.
bool notAnInteger(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    return !text.trimmed().isEmpty() && !ok;
}

// The step names the stage that failed, or Done. It starts as Connect and moves on as stages
// succeed, so an early return already carries the right value.
struct FtpTestResult {
    enum class Step { Connect, Folder, Done } step = Step::Connect;
    QString error;
};

}  // namespace

TfrFtp::TfrFtp(QWidget* parent)
    : QFrame(parent),
      client_(std::make_shared<update::FtpClient>()),
      gone_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName("frFtp1");
    auto* form = new QFormLayout;
    eFtpServer = NamedLineEdit(this, "eFtpServer");
    eLogin = NamedLineEdit(this, "eLogin");
    ePasswd = NamedLineEdit(this, "ePasswd");
    ePasswd->setEchoMode(QLineEdit::Password);
    ePort = NamedLineEdit(this, "ePort");
    eDir = NamedLineEdit(this, "eDir");
    chPasv = new QCheckBox("Пассивный режим", this);
    chPasv->setObjectName("chPasv");
    RzButton1 = new QPushButton("Проверить подключение", this);
    RzButton1->setObjectName("RzButton1");
    form->addRow("FTP сервер:", eFtpServer);
    form->addRow("Логин:", eLogin);
    form->addRow("Пароль:", ePasswd);
    form->addRow("Порт:", ePort);
    form->addRow("Каталог обновления:", eDir);
    form->addRow(QString(), chPasv);
    form->addRow(QString(), RzButton1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addStretch(1);

    // Edits by the user only: Load() fills the fields without writing anything back.
    connect(eFtpServer, &QLineEdit::textEdited, this,
            [this](const QString& t) { saved(update::SaveFtpServer(t), "FtpServer"); });
    connect(eLogin, &QLineEdit::textEdited, this,
            [this](const QString& t) { saved(update::SaveFtpLogin(t), "Login"); });
    connect(ePasswd, &QLineEdit::textEdited, this,
            [this](const QString& t) { saved(update::SaveFtpPassword(t), "Passwd"); });
    // The folder is stored trimmed at every change; the field itself is trimmed when the
    // edit ends, so a blank inside a folder name can still be typed.
    connect(eDir, &QLineEdit::textEdited, this,
            [this](const QString& t) { saved(update::SaveFtpDir(t), "Dir"); });
    connect(eDir, &QLineEdit::editingFinished, this, [this] {
        // setText() does not emit textEdited, so this writes nothing; the trimmed folder was
        // stored while it was being typed.
        if (eDir->text() != eDir->text().trimmed()) eDir->setText(eDir->text().trimmed());
    });
    connect(ePort, &QLineEdit::textEdited, this, [this] { ePortChange(); });
    // clicked is emitted for the user's clicks but not for setChecked(), so filling the box from
    // the file does not save it again.
    connect(chPasv, &QCheckBox::clicked, this,
            [this](bool checked) { saved(update::SaveFtpPasv(checked), "Pasv"); });
    connect(RzButton1, &QPushButton::clicked, this, [this] { RzButton1Click(); });
    // Leaving the port field with the mouse or the focus has no signal of its own on QLineEdit;
    // eventFilter() catches both.
    ePort->installEventFilter(this);
}

// A running test holds its own references to the flag and the client, so both outlive the frame.
// Its result is dropped, because the frame was the receiver.
TfrFtp::~TfrFtp() { gone_->store(true); }

void TfrFtp::Load() {
    // Creates the folder if it is absent, so that reading and the later saves find it there.
    QDir().mkpath(ProgramFolder() + "INI");
    const update::FtpSettings s = update::ReadFtpSettings();
    const QSignalBlocker b1(eFtpServer), b2(eLogin), b3(ePasswd), b4(ePort), b5(eDir), b6(chPasv);
    eFtpServer->setText(s.server);
    eLogin->setText(s.login);
    ePasswd->setText(s.password);
    chPasv->setChecked(s.passive);
    ePort->setText(s.port);
    eDir->setText(s.dir);
    // A hidden frame must not take the focus: the main window calls this while it is still being
    // built.
    if (isVisible()) eFtpServer->setFocus();
}

void TfrFtp::saved(const Status& written, const char* key) {
    const bool ok = written.isOk();
    // Once per run of failures: every keystroke writes, the log should not repeat itself.
    if (!ok && !writeFailed_)
        LogNotice(QStringLiteral("Настройка %1 не записана: файл %2 недоступен для записи")
                      .arg(QString::fromLatin1(key), FtpSettingsFile()));
    writeFailed_ = !ok;
}

void TfrFtp::ePortChange() {
    const QString text = ePort->text();
    // An emptied field is not stored; the file keeps the last valid port until a new number is
    // typed.
    if (text.trimmed().isEmpty()) return;
    if (notAnInteger(text)) {
        checkPort();
        return;
    }
    saved(update::SaveFtpPort(text), "Port");
}

void TfrFtp::checkPort() {
    // The box itself takes the focus and the mouse: no second one while it is up.
    if (portMessageShown_ || !notAnInteger(ePort->text())) return;
    // Opening the box makes the port field lose the focus, which leads back here through
    // eventFilter(). The flag has to be set before the call and cleared after it.
    portMessageShown_ = true;
    ShowMessage(this, QString(), "Значение " + ePort->text() + " не является целым числом.",
                QMessageBox::Critical);
    portMessageShown_ = false;
}

bool TfrFtp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ePort) {
        if (event->type() == QEvent::Leave) {
            checkPort();
        } else if (event->type() == QEvent::FocusOut) {
            // Only a move of the focus inside the window, not another window coming up.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) checkPort();
        }
    }
    // The event is passed on in any case: the filter watches, and the field still does its own
    // handling of focus and mouse.
    return QFrame::eventFilter(watched, event);
}

void TfrFtp::RzButton1Click() {
    update::FtpOptions options;
    options.user = eLogin->text();
    options.password = ePasswd->text();
    options.host = eFtpServer->text();
    options.passive = chPasv->isChecked();
    options.port = ePort->text().toInt();  // 0 when not an integer: the connect fails
    options.responseTimeout = std::chrono::milliseconds(60000);
    options.keepWaiting = [gone = gone_] { return !gone->load(); };
    const QString server = eFtpServer->text();
    const QString dir = eDir->text();

    RzButton1->setEnabled(false);
    RunInBackground<FtpTestResult>(
        this,
        [client = client_, options, dir] {
            FtpTestResult r;
            if (client->connected()) client->disconnect();
            if (const Status connected = client->connect(options); !connected) {
                r.error = connected.message();
                return r;
            }
            r.step = FtpTestResult::Step::Folder;
            // The listing proves the data connections of the chosen mode, which the
            // update needs, as well as the folder.
            Status folder = client->changeDir(dir);
            if (folder) folder = client->list(dir).status();
            if (!folder) {
                r.error = folder.message();
                return r;
            }
            r.step = FtpTestResult::Step::Done;
            return r;
        },
        [this, server, dir](const FtpTestResult& r) {
            RzButton1->setEnabled(true);
            switch (r.step) {
            case FtpTestResult::Step::Connect:
                ShowMessage(this, "Сообщение",
                            "К FTP серверу:  " + server + "   НЕТ ДОСТУПА !!!\n" + r.error,
                            QMessageBox::Critical);
                break;
            case FtpTestResult::Step::Folder:
                ShowMessage(this, "Сообщение", "К каталогу: " + dir + "   НЕТ ДОСТУПА !!!\n" + r.error,
                            QMessageBox::Critical);
                break;
            case FtpTestResult::Step::Done:
                ShowMessage(this, "Сообщение", "FTP сервер:  " + server + "    ДОСТУПЕН !!!",
                            QMessageBox::Information);
                break;
            }
        });
}

}  // namespace zldr::ui
