#include "ui/main_window.h"

#include "ui/background.h"
#include "ui/ftp_page.h"
#include "ui/main_window_model.h"
#include "ui/message_box.h"
#include "ui/widgets.h"

#include "db/database.h"
#include "host/connection_params.h"
#include "host/notices.h"
#include "host/paths.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace zldr::ui {

namespace {

// The object name identifies the widget, for example to findChild(); the parent owns the button.
QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QLabel* namedLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

const QString kErrorTitle = QStringLiteral("Ошшибка..");

}  // namespace

// The file names are relative, so an icon placed in the current directory replaces the built-in
// one. A file that exists but cannot be decoded is passed over, since QIcon would show nothing for
// it.
QIcon DatabaseStateIcon(bool reachable) {
    const QString file = reachable ? QStringLiteral("green.ico") : QStringLiteral("gray.ico");
    if (QFileInfo::exists(file) && QImageReader(file).canRead()) return QIcon(file);
    return QIcon(reachable ? QStringLiteral(":/zldr/icons/reachable.png")
                           : QStringLiteral(":/zldr/icons/unreachable.png"));
}

// A QObject of its own, not a child of the window: it goes before the window's widgets
// do, and with it every connection, so no handler runs on a half-gone window.
class MainWindow::Private : public QObject {
public:
    Private(MainWindow* window, MainWindowModel& model);

    void buildActions();
    QWidget* buildConnectionPage();
    void buildStatusBar();
    void buildTray();

    // The fields as they stand.
    ConnectionParameters fields() const;
    // The login fields in the order Enter walks them; on the embedded database only the
    // database name is there.
    QList<QLineEdit*> connectionFields() const;
    void enterPressed();
    void testConnection();
    void setTestRunning(bool running);
    void saveConnectionParameters();
    void showDatabaseFile();
    void showState(bool reachable);
    void showWindow();
    void listenerError(const QString& message);

    MainWindow* const q;
    MainWindowModel& model;
    // The engine of the settings at creation: the layout of the connection page.
    const bool embedded;
    // The embedded database's file name at creation: the one the schema worker checks
    // until the next start, whose state the tray menu shows.
    const QString stateFile;

    QAction* enter = nullptr;  // Action1
    QAction* save = nullptr;   // Action2
    QLabel* engine = nullptr;
    QLabel* databaseFile = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* database = nullptr;
    QLineEdit* host = nullptr;
    QPushButton* test = nullptr;            // RzButton1
    QPushButton* saveConnection = nullptr;  // RzBitBtn2
    QLineEdit* port = nullptr;
    QCheckBox* autoOpen = nullptr;
    QPushButton* saveListener = nullptr;  // RzButton2
    FtpPage* ftp = nullptr;
    QMenu* menu = nullptr;
    QAction* closeItem = nullptr;  // miclose
    QAction* showItem = nullptr;   // miproperties
    QAction* stateLine = nullptr;  // N1
    QSystemTrayIcon* tray = nullptr;
    QLabel* clock = nullptr;
};

MainWindow::Private::Private(MainWindow* window, MainWindowModel& m)
    : q(window),
      model(m),
      embedded(BuildConnectionInfo(m.parameters()).engine == db::Engine::Sqlite),
      stateFile(QFileInfo(BuildConnectionInfo(m.parameters()).sqliteFile).fileName()) {}

void MainWindow::Private::buildActions() {
    enter = new QAction(q);
    enter->setObjectName("Action1");
    enter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    enter->setShortcutContext(Qt::WindowShortcut);
    connect(enter, &QAction::triggered, this, [this] { enterPressed(); });
    q->addAction(enter);
    save = new QAction("Сохранить параметры подключения", q);
    save->setObjectName("Action2");
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setShortcutContext(Qt::WindowShortcut);
    save->setIcon(q->style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(save, &QAction::triggered, this, [this] { saveConnectionParameters(); });
    q->addAction(save);
}

QWidget* MainWindow::Private::buildConnectionPage() {
    auto* page = new QWidget;
    page->setObjectName("ConnectionPage");
    auto* params = new QGroupBox(" Параметры ... ", page);

    auto* dbGroup = new QGroupBox(" Подключения к серверу базы данных ", params);
    auto* loginForm = new QFormLayout(dbGroup);
    engine = namedLabel(dbGroup, "EngineText");
    engine->setText(embedded ? "SQLite, встроенная база данных" : "SQL Server");
    engine->setToolTip(embedded ? "Для SQL Server: DRIVER=MSSQL в файле " + SettingsFile() + ", затем перезапуск"
                                : "Настройка DRIVER в файле " + SettingsFile());
    databaseFile = namedLabel(dbGroup, "DatabaseFile");
    user = NamedLineEdit(dbGroup, "eUSER");
    password = NamedLineEdit(dbGroup, "ePASSWORD");
    password->setEchoMode(QLineEdit::Password);
    database = NamedLineEdit(dbGroup, "eDATABASE");
    host = NamedLineEdit(dbGroup, "eHOST");
    loginForm->addRow("СУБД..............", engine);
    loginForm->addRow("Пользователь.", user);
    loginForm->addRow("Пароль..........", password);
    loginForm->addRow("База данных...", database);
    loginForm->addRow("Файл..............", databaseFile);
    loginForm->addRow("Сервер..........", host);
    // The embedded database has no server to log in to: only its name counts, and the
    // file it names is shown as the name is typed.
    for (QLineEdit* serverLogin : {user, password, host}) loginForm->setRowVisible(serverLogin, !embedded);
    loginForm->setRowVisible(databaseFile, embedded);
    if (embedded) connect(database, &QLineEdit::textChanged, this, [this] { showDatabaseFile(); });

    test = button(dbGroup, "RzButton1", "Проверить подключение");
    test->setIcon(q->style()->standardIcon(QStyle::SP_BrowserReload));
    connect(test, &QPushButton::clicked, this, [this] { testConnection(); });
    saveConnection = button(dbGroup, "RzBitBtn2", save->text());
    saveConnection->setIcon(save->icon());
    connect(saveConnection, &QPushButton::clicked, save, &QAction::trigger);
    // The button follows its action, as a bound control does.
    connect(save, &QAction::changed, this, [this] { saveConnection->setEnabled(save->isEnabled()); });
    auto* dbButtons = new QHBoxLayout;
    dbButtons->addWidget(test);
    dbButtons->addWidget(saveConnection);
    dbButtons->addStretch(1);
    loginForm->addRow(dbButtons);

    auto* tcpGroup = new QGroupBox(" Сервера TCP ", params);
    auto* tcpForm = new QFormLayout(tcpGroup);
    port = NamedLineEdit(tcpGroup, "ePORT");
    autoOpen = new QCheckBox("Автозапуск сервера TCP", tcpGroup);
    autoOpen->setObjectName("chAutoOpenPort");
    saveListener = button(tcpGroup, "RzButton2", "Сохранить параметры сервера TCP");
    saveListener->setIcon(q->style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(saveListener, &QPushButton::clicked, this,
            [this] { model.saveListenerSettings(port->text(), autoOpen->isChecked()); });
    tcpForm->addRow("Порт...", port);
    tcpForm->addRow(QString(), autoOpen);
    auto* tcpButtons = new QHBoxLayout;
    tcpButtons->addWidget(saveListener);
    tcpButtons->addStretch(1);
    tcpForm->addRow(tcpButtons);

    auto* inner = new QVBoxLayout(params);
    inner->addWidget(dbGroup);
    inner->addWidget(tcpGroup);
    inner->addStretch(1);
    auto* outer = new QVBoxLayout(page);
    outer->addWidget(params);
    return page;
}

void MainWindow::Private::buildStatusBar() {
    QStatusBar* bar = q->statusBar();
    auto* version = new QLabel("Версия: " + model.versionText(), bar);
    version->setObjectName("StatusVersion");
    auto* start = new QLabel("Запуск: " + model.createdAt().toString("dd.MM.yyyy hh:mm:ss"), bar);
    start->setObjectName("StatusStart");
    clock = new QLabel(QTime::currentTime().toString("hh:mm:ss"), bar);
    clock->setObjectName("StatusClock");
    bar->addWidget(version);
    bar->addWidget(new QLabel(bar), 1);
    bar->addWidget(start);
    bar->addPermanentWidget(clock);
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] { clock->setText(QTime::currentTime().toString("hh:mm:ss")); });
    tick->start(1000);
}

void MainWindow::Private::buildTray() {
    menu = new QMenu(q);
    menu->setObjectName("PopupMenu");
    closeItem = menu->addAction("Закрыть сервер");
    closeItem->setObjectName("miclose");
    closeItem->setVisible(model.closeMenuVisible());
    connect(closeItem, &QAction::triggered, this, [this] { model.closeServer(); });
    showItem = menu->addAction("Показать форму сервера");
    showItem->setObjectName("miproperties");
    connect(showItem, &QAction::triggered, this, [this] { showWindow(); });
    stateLine = menu->addAction("...");
    stateLine->setObjectName("N1");

    tray = new QSystemTrayIcon(DatabaseStateIcon(false), q);
    tray->setObjectName("TrayIcon");
    tray->setToolTip("Zeldar. ");
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            showWindow();
        } else if (reason == QSystemTrayIcon::Context && q->isVisible()) {
            q->raise();
            q->activateWindow();
        }
    });
    tray->show();
}

ConnectionParameters MainWindow::Private::fields() const {
    return {user->text(), password->text(), database->text(), host->text()};
}

QList<QLineEdit*> MainWindow::Private::connectionFields() const {
    if (embedded) return {database};
    return {user, password, database, host};
}

void MainWindow::Private::enterPressed() {
    const QList<QLineEdit*> order = connectionFields();
    const qsizetype at = order.indexOf(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    if (at < 0) return;
    if (at + 1 < order.size()) order[at + 1]->setFocus();
    else testConnection();
}

void MainWindow::Private::setTestRunning(bool running) {
    for (QAction* a : {enter, save}) a->setEnabled(!running);
    for (QPushButton* b : {test, saveListener}) b->setEnabled(!running);
}

void MainWindow::Private::testConnection() {
    if (database->text().trimmed().isEmpty()) {
        ShowMessage(q, kErrorTitle, "Заполните поле \"База данных\"", QMessageBox::Information);
        database->setFocus();
        return;
    }
    setTestRunning(true);
    // Built here: the settings it reads belong to the main thread.
    const db::ConnectionInfo info = BuildConnectionInfo(fields());
    // What was tested, as the message names it: the database server, or the file.
    const bool file = info.engine == db::Engine::Sqlite;
    const QString target = file ? info.sqliteFile : host->text();
    // A name with no file yet: opening makes one, which the test takes away again, so that
    // nothing stays behind of it; not the server's own file, which it is about to make.
    const auto current = CurrentConnection();
    const bool removeAfter = file && !QFileInfo::exists(info.sqliteFile) &&
                             !(current && current->engine == db::Engine::Sqlite &&
                               QFileInfo(current->sqliteFile).absoluteFilePath() ==
                                   QFileInfo(info.sqliteFile).absoluteFilePath());
    RunInBackground<std::optional<QString>>(
        this,
        [info, removeAfter]() -> std::optional<QString> {
            std::optional<QString> error;
            try {
                db::Connection connection(info);
                connection.open();
                connection.close();
            } catch (const std::exception& e) {
                error = db::ErrorMessage(e);
            }
            if (removeAfter)
                for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(info.sqliteFile + suffix);
            return error;
        },
        [this, file, target](const std::optional<QString>& error) {
            if (!error) {
                ShowMessage(q, "УСПЕШНО",
                            (file ? "Подключение к базе данных SQLite: " : "Подключение к серверу базы данных: ") +
                                target,
                            QMessageBox::Information);
            } else {
                ShowMessage(q, kErrorTitle,
                            (file ? "Ошибка подключения к базе данных SQLite: "
                                  : "Ошибка подключения к серверу базы данных: ") +
                                target + "\n" + *error,
                            QMessageBox::Critical);
            }
            setTestRunning(false);
        });
}

void MainWindow::Private::saveConnectionParameters() {
    const struct {
        QLineEdit* edit;
        const char* message;
    } checks[] = {{user, "Заполните поле \"Пользователь\""},
                  {password, "Заполните поле \"Пароль"},
                  {database, "Заполните поле \"База данных\""},
                  {host, "Заполните поле \"Сервер\""}};
    const QList<QLineEdit*> shown = connectionFields();
    for (const auto& c : checks) {
        if (shown.contains(c.edit) && c.edit->text().trimmed().isEmpty()) {
            ShowMessage(q, kErrorTitle, QString::fromUtf8(c.message), QMessageBox::Information);
            c.edit->setFocus();
            return;
        }
    }
    // The hidden fields keep what was loaded, so the file keeps its server login.
    const Status saved = model.saveConnectionParameters(fields());
    // The settings are saved; only the scripts could not be written.
    if (!saved) ShowMessage(q, QApplication::applicationName(), saved.message(), QMessageBox::Critical);
}

void MainWindow::Private::showDatabaseFile() {
    databaseFile->setText(BuildConnectionInfo(fields()).sqliteFile);
}

void MainWindow::Private::showState(bool reachable) {
    const QIcon icon = DatabaseStateIcon(reachable);
    q->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    stateLine->setIcon(icon);
    if (embedded) {
        stateLine->setText("База данных SQLite " + stateFile + (reachable ? " ДОСТУПНА" : " НЕ ДОСТУПНА"));
    } else {
        stateLine->setText("Сервер БД " + host->text() + (reachable ? " ДОСТУПЕН" : " НЕ ДОСТУПЕН"));
    }
    tray->setIcon(icon);
}

void MainWindow::Private::showWindow() {
    if (!q->isVisible() || q->isMinimized()) q->showMaximized();
    q->raise();
    q->activateWindow();
}

void MainWindow::Private::listenerError(const QString& message) {
    // Not modal: at start nobody may be at the desktop, and the core goes on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), message,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

MainWindow::MainWindow(MainWindowModel& model, QWidget* parent)
    : QMainWindow(parent), d_(std::make_unique<Private>(this, model)) {
    setObjectName("fmMain");
    setWindowTitle("ZELDAR service");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    d_->buildActions();
    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");
    pages->addTab(d_->buildConnectionPage(), "   С В Я З Ь   ");
    d_->ftp = new FtpPage(pages);
    pages->addTab(d_->ftp, "  F T P   о б н о в л е н и е  ");
    setCentralWidget(pages);
    d_->ftp->Load();

    const ConnectionParameters p = model.parameters();
    d_->user->setText(p.user);
    d_->password->setText(p.password);
    d_->database->setText(p.database);
    d_->host->setText(p.host);
    d_->showDatabaseFile();
    d_->port->setText(model.portText());
    d_->autoOpen->setChecked(model.autoOpenPort());

    d_->buildStatusBar();
    d_->buildTray();
    d_->showState(model.databaseShownReachable());

    Private* d = d_.get();
    connect(&model, &MainWindowModel::databaseStateShown, d, [d](bool r) { d->showState(r); });
    connect(&model, &MainWindowModel::listenerError, d, [d](const QString& m) { d->listenerError(m); });
    connect(&model, &MainWindowModel::closedForGood, d, [this] {
        d_->tray->hide();
        close();
        deleteLater();
    });

    // Without a tray (no tray host on this desktop) the server runs on all the same, and
    // the window is there from the start, since nothing else could show it. The icon
    // appears by itself should a tray come up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LogNotice("Область уведомлений недоступна: значок сервера не показан, сервер работает");
        d_->showWindow();
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event) {
    if (d_->model.closingForGood()) {
        event->accept();
        return;
    }
    // The close box does not end the server. With a tray the window hides there; without
    // one it only goes down to the task bar, since a hidden window could not come back.
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable()) hide();
    else showMinimized();
}

}  // namespace zldr::ui
