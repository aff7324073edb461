#include "ui/ftp_page.h"

#include "base/status.h"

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

#include <atomic>

namespace zldr::ui {

namespace {

bool notAnInteger(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    return !text.trimmed().isEmpty() && !ok;
}

struct FtpTestResult {
    enum class Step { Connect, Folder, Done } step = Step::Connect;
    QString error;
};

}  // namespace

// A QObject of its own, not a child of the page: it goes before the page's widgets do, and
// with it every connection and the event filter, so no handler runs on a half-gone page.
class FtpPage::Private : public QObject {
public:
    explicit Private(FtpPage* page);
    ~Private() override { gone->store(true); }

    bool eventFilter(QObject* watched, QEvent* event) override;

    void saved(const Status& written, const char* key);
    void portEdited();
    void checkPort();
    void testConnection();

    FtpPage* const q;
    QLineEdit* server = nullptr;
    QLineEdit* login = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* dir = nullptr;
    QCheckBox* passive = nullptr;
    QLineEdit* publicKey = nullptr;
    QPushButton* test = nullptr;

    // The client of the test; the connection stays open until the next test.
    std::shared_ptr<update::FtpClient> client = std::make_shared<update::FtpClient>();
    // Set when the page goes: a test still waiting on the network gives up.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    bool portMessageShown = false;
    bool writeFailed = false;
};

FtpPage::Private::Private(FtpPage* page) : q(page) {
    server = NamedLineEdit(q, "eFtpServer");
    login = NamedLineEdit(q, "eLogin");
    password = NamedLineEdit(q, "ePasswd");
    password->setEchoMode(QLineEdit::Password);
    port = NamedLineEdit(q, "ePort");
    dir = NamedLineEdit(q, "eDir");
    passive = new QCheckBox("Пассивный режим", q);
    passive->setObjectName("chPasv");
    test = new QPushButton("Проверить подключение", q);
    test->setObjectName("RzButton1");
    // The key the signatures of every update are checked against: without it nothing
    // downloaded is installed.
    publicKey = NamedLineEdit(q, "eUpdatePublicKey");
    publicKey->setPlaceholderText("содержимое файла update.pub");
    // Wide enough for a whole key: 44 characters of base64, as this one.
    publicKey->setMinimumWidth(
        publicKey->fontMetrics().horizontalAdvance("qYszdcqvh1AJrQRN1go4dQOT/K1VlnjYS7W8JGdDSQM=") +
        3 * publicKey->fontMetrics().averageCharWidth());

    auto* form = new QFormLayout;
    form->addRow("FTP сервер:", server);
    form->addRow("Логин:", login);
    form->addRow("Пароль:", password);
    form->addRow("Порт:", port);
    form->addRow("Каталог обновления:", dir);
    form->addRow(QString(), passive);
    form->addRow(QString(), test);
    form->addRow("Ключ подписи обновлений:", publicKey);
    auto* outer = new QVBoxLayout(q);
    outer->addLayout(form);
    outer->addStretch(1);

    // Edits by the user only: Load() fills the fields without writing anything back.
    connect(server, &QLineEdit::textEdited, this,
                     [this](const QString& t) { saved(update::SaveFtpServer(t), "FtpServer"); });
    connect(login, &QLineEdit::textEdited, this,
                     [this](const QString& t) { saved(update::SaveFtpLogin(t), "Login"); });
    connect(password, &QLineEdit::textEdited, this,
                     [this](const QString& t) { saved(update::SaveFtpPassword(t), "Passwd"); });
    // The folder is stored trimmed at every change; the field itself is trimmed when the
    // edit ends, so a blank inside a folder name can still be typed.
    connect(dir, &QLineEdit::textEdited, this,
                     [this](const QString& t) { saved(update::SaveFtpDir(t), "Dir"); });
    connect(dir, &QLineEdit::editingFinished, this, [this] {
        if (dir->text() != dir->text().trimmed()) dir->setText(dir->text().trimmed());
    });
    connect(port, &QLineEdit::textEdited, this, [this] { portEdited(); });
    connect(passive, &QCheckBox::clicked, this,
                     [this](bool checked) { saved(update::SaveFtpPasv(checked), "Pasv"); });
    connect(publicKey, &QLineEdit::textEdited, this,
                     [this](const QString& t) { saved(update::SaveUpdatePublicKey(t), "UpdatePublicKey"); });
    connect(test, &QPushButton::clicked, this, [this] { testConnection(); });
    port->installEventFilter(this);
}

void FtpPage::Private::saved(const Status& written, const char* key) {
    const bool ok = written.isOk();
    // Once per run of failures: every keystroke writes, the log should not repeat itself.
    if (!ok && !writeFailed)
        LogNotice(QStringLiteral("Настройка %1 не записана: файл %2 недоступен для записи")
                      .arg(QString::fromLatin1(key), FtpSettingsFile()));
    writeFailed = !ok;
}

void FtpPage::Private::portEdited() {
    const QString text = port->text();
    if (text.trimmed().isEmpty()) return;
    if (notAnInteger(text)) {
        checkPort();
        return;
    }
    saved(update::SaveFtpPort(text), "Port");
}

void FtpPage::Private::checkPort() {
    // The box itself takes the focus and the mouse: no second one while it is up.
    if (portMessageShown || !notAnInteger(port->text())) return;
    portMessageShown = true;
    ShowMessage(q, QString(), "Значение " + port->text() + " не является целым числом.", QMessageBox::Critical);
    portMessageShown = false;
}

void FtpPage::Private::testConnection() {
    update::FtpOptions options;
    options.user = login->text();
    options.password = password->text();
    options.host = server->text();
    options.passive = passive->isChecked();
    options.port = port->text().toInt();  // 0 when not an integer: the connect fails
    options.responseTimeout = std::chrono::milliseconds(60000);
    options.keepWaiting = [gone = gone] { return !gone->load(); };
    const QString host = server->text();
    const QString folder = dir->text();

    test->setEnabled(false);
    RunInBackground<FtpTestResult>(
        this,
        [client = client, options, folder] {
            FtpTestResult r;
            if (client->connected()) client->disconnect();
            if (const Status connected = client->connect(options); !connected) {
                r.error = connected.message();
                return r;
            }
            r.step = FtpTestResult::Step::Folder;
            // The listing proves the data connections of the chosen mode, which the
            // update needs, as well as the folder.
            Status reached = client->changeDir(folder);
            if (reached) reached = client->list(folder).status();
            if (!reached) {
                r.error = reached.message();
                return r;
            }
            r.step = FtpTestResult::Step::Done;
            return r;
        },
        [this, host, folder](const FtpTestResult& r) {
            test->setEnabled(true);
            switch (r.step) {
            case FtpTestResult::Step::Connect:
                ShowMessage(q, "Сообщение", "К FTP серверу:  " + host + "   НЕТ ДОСТУПА !!!\n" + r.error,
                            QMessageBox::Critical);
                break;
            case FtpTestResult::Step::Folder:
                ShowMessage(q, "Сообщение", "К каталогу: " + folder + "   НЕТ ДОСТУПА !!!\n" + r.error,
                            QMessageBox::Critical);
                break;
            case FtpTestResult::Step::Done:
                ShowMessage(q, "Сообщение", "FTP сервер:  " + host + "    ДОСТУПЕН !!!", QMessageBox::Information);
                break;
            }
        });
}

FtpPage::FtpPage(QWidget* parent) : QFrame(parent) {
    setObjectName("frFtp1");
    d_ = std::make_unique<Private>(this);
}

FtpPage::~FtpPage() = default;

void FtpPage::Load() {
    QDir().mkpath(ProgramFolder() + "INI");
    const update::FtpSettings s = update::ReadFtpSettings();
    const QSignalBlocker b1(d_->server), b2(d_->login), b3(d_->password), b4(d_->port), b5(d_->dir),
        b6(d_->passive), b7(d_->publicKey);
    d_->server->setText(s.server);
    d_->login->setText(s.login);
    d_->password->setText(s.password);
    d_->passive->setChecked(s.passive);
    d_->port->setText(s.port);
    d_->dir->setText(s.dir);
    d_->publicKey->setText(s.publicKey);
    d_->publicKey->setCursorPosition(0);  // the start of a key that does not fit
    if (isVisible()) d_->server->setFocus();
}

bool FtpPage::Private::eventFilter(QObject* watched, QEvent* event) {
    if (watched == port) {
        if (event->type() == QEvent::Leave) {
            checkPort();
        } else if (event->type() == QEvent::FocusOut) {
            // Only a move of the focus inside the window, not another window coming up.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) checkPort();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zldr::ui
