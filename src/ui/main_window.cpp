/*
 * Shows the database and listener settings in a window that lives behind a tray icon. The fields
 * are filled from the model in the constructor and go back to it when the user saves; the model in
 * turn signals the database state, listener errors and the final close. The order of construction
 * matters: actions before the page that uses them, field contents before the state text, the tray
 * before the first showState(). A connection test takes the typed values to a background thread,
 * and the controls for testing and saving are disabled until it has reported. Closing the window
 * hides it unless the model is closing for good.
 */
#include "ui/main_window.h"

#include "ui/background.h"
#include "ui/ftp_frame.h"
#include "ui/main_window_model.h"
#include "ui/message_box.h"
#include "ui/widgets.h"

#include "db/database.h"
#include "host/connection_params.h"
#include "host/notices.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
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

TfmMain::TfmMain(MainWindowModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setObjectName("fmMain");
    setWindowTitle("ZELDAR service");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    Action1 = new QAction(this);
    Action1->setObjectName("Action1");
    // Return is the main key and Enter the one on the number pad; Qt treats them as two different
    // keys.
    Action1->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    Action1->setShortcutContext(Qt::WindowShortcut);
    connect(Action1, &QAction::triggered, this, [this] { Action1Execute(); });
    addAction(Action1);
    // Has to exist before buildConnectionPage() runs, which takes the text and icon of the save
    // button from it.
    Action2 = new QAction("Сохранить параметры подключения", this);
    Action2->setObjectName("Action2");
    Action2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Action2->setShortcutContext(Qt::WindowShortcut);
    Action2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(Action2, &QAction::triggered, this, [this] { saveConnectionParameters(); });
    addAction(Action2);

    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");
    pages->addTab(buildConnectionPage(), "   С В Я З Ь   ");
    frFtp1 = new TfrFtp(pages);
    pages->addTab(frFtp1, "  F T P   о б н о в л е н и е  ");
    setCentralWidget(pages);
    frFtp1->Load();

    const ConnectionParameters p = model_.parameters();
    eUSER->setText(p.user);
    ePASSWORD->setText(p.password);
    eDATABASE->setText(p.database);
    eHOST->setText(p.host);
    ePORT->setText(model_.portText());
    chAutoOpenPort->setChecked(model_.autoOpenPort());

    // The fields are filled by now, which showState() relies on for the host name. It also needs
    // the menu entry and the tray icon that buildTray() creates. The entry's text is then replaced
    // by the model's own wording, until the next state signal.
    buildStatusBar();
    buildTray();
    showState(model_.databaseShownReachable());
    N1->setText(model_.databaseStateText());

    connect(&model_, &MainWindowModel::databaseStateShown, this, [this](bool r) { showState(r); });
    connect(&model_, &MainWindowModel::listenerError, this, [this](const QString& m) { listenerError(m); });
    // The tray icon goes first, so nothing can bring the window back. deleteLater() leaves the
    // deletion to the event loop, since this code runs inside a signal of the model. Once the
    // window is gone, the handler that deletes it along with the model is disconnected too, so it
    // is not deleted twice.
    connect(&model_, &MainWindowModel::closedForGood, this, [this] {
        trayIcon->hide();
        close();
        deleteLater();
    });
}

TfmMain::~TfmMain() = default;

QWidget* TfmMain::buildConnectionPage() {
    auto* page = new QWidget;
    auto* params = new QGroupBox(" Параметры ... ", page);

    auto* dbGroup = new QGroupBox(" Подключения к серверу базы данных ", params);
    auto* dbForm = new QFormLayout(dbGroup);
    eUSER = NamedLineEdit(dbGroup, "eUSER");
    ePASSWORD = NamedLineEdit(dbGroup, "ePASSWORD");
    ePASSWORD->setEchoMode(QLineEdit::Password);
    eDATABASE = NamedLineEdit(dbGroup, "eDATABASE");
    eHOST = NamedLineEdit(dbGroup, "eHOST");
    dbForm->addRow("Пользователь.", eUSER);
    dbForm->addRow("Пароль..........", ePASSWORD);
    dbForm->addRow("База данных...", eDATABASE);
    dbForm->addRow("Сервер..........", eHOST);
    RzButton1 = button(dbGroup, "RzButton1", "Проверить подключение");
    RzButton1->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(RzButton1, &QPushButton::clicked, this, [this] { testConnection(); });
    RzBitBtn2 = button(dbGroup, "RzBitBtn2", Action2->text());
    RzBitBtn2->setIcon(Action2->icon());
    // Button and shortcut share one path through the action, so whatever disables the action stops
    // both.
    connect(RzBitBtn2, &QPushButton::clicked, Action2, &QAction::trigger);
    // The button follows its action, as a bound control does.
    connect(Action2, &QAction::changed, RzBitBtn2, [this] { RzBitBtn2->setEnabled(Action2->isEnabled()); });
    auto* dbButtons = new QHBoxLayout;
    dbButtons->addWidget(RzButton1);
    dbButtons->addWidget(RzBitBtn2);
    dbButtons->addStretch(1);
    dbForm->addRow(dbButtons);

    auto* tcpGroup = new QGroupBox(" Сервера TCP ", params);
    auto* tcpForm = new QFormLayout(tcpGroup);
    ePORT = NamedLineEdit(tcpGroup, "ePORT");
    chAutoOpenPort = new QCheckBox("Автозапуск сервера TCP", tcpGroup);
    chAutoOpenPort->setObjectName("chAutoOpenPort");
    RzButton2 = button(tcpGroup, "RzButton2", "Сохранить параметры сервера TCP");
    RzButton2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(RzButton2, &QPushButton::clicked, this, [this] { saveListenerSettings(); });
    tcpForm->addRow("Порт...", ePORT);
    tcpForm->addRow(QString(), chAutoOpenPort);
    auto* tcpButtons = new QHBoxLayout;
    tcpButtons->addWidget(RzButton2);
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

void TfmMain::buildStatusBar() {
    QStatusBar* bar = statusBar();
    auto* version = new QLabel("Версия: " + model_.versionText(), bar);
    version->setObjectName("StatusVersion");
    auto* start = new QLabel("Запуск: " + model_.createdAt().toString("dd.MM.yyyy hh:mm:ss"), bar);
    start->setObjectName("StatusStart");
    clock_ = new QLabel(QTime::currentTime().toString("hh:mm:ss"), bar);
    clock_->setObjectName("StatusClock");
    bar->addWidget(version);
    // An empty label with stretch 1 takes up the free width and pushes the start time to the
    // right, next to the clock.
    bar->addWidget(new QLabel(bar), 1);
    bar->addWidget(start);
    bar->addPermanentWidget(clock_);
    // Belongs to the window and stops with it. The clock reads the system time at each tick
    // instead of counting, so a late tick does not make it drift.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, clock_, [this] { clock_->setText(QTime::currentTime().toString("hh:mm:ss")); });
    tick->start(1000);
}

void TfmMain::buildTray() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    miclose = PopupMenu->addAction("Закрыть сервер");
    miclose->setObjectName("miclose");
    // Read once, when the menu is built; a later change in the model does not show or hide the
    // entry.
    miclose->setVisible(model_.closeMenuVisible());
    connect(miclose, &QAction::triggered, this, [this] { model_.closeServer(); });
    miproperties = PopupMenu->addAction("Показать форму сервера");
    miproperties->setObjectName("miproperties");
    connect(miproperties, &QAction::triggered, this, [this] { showFromTray(); });
    // Has no handler: the entry displays the database state, and showState() sets its text and
    // icon.
    N1 = PopupMenu->addAction("...");
    N1->setObjectName("N1");

    // Starts with the unreachable icon; the constructor calls showState() right after this and
    // sets the real one.
    trayIcon = new QSystemTrayIcon(DatabaseStateIcon(false), this);
    trayIcon->setObjectName("TrayIcon");
    trayIcon->setToolTip("Zeldar. ");
    trayIcon->setContextMenu(PopupMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            showFromTray();
        } else if (reason == QSystemTrayIcon::Context && isVisible()) {
            raise();
            activateWindow();
        }
    });
    // Without a tray (no tray host on this desktop) the server runs on all the same; the
    // icon appears by itself should a tray come up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        LogNotice("Область уведомлений недоступна: значок сервера не показан, сервер работает");
    trayIcon->show();
}

// A hidden or minimized window comes up maximized; one that is already on the screen keeps its
// size and is just brought to the front.
void TfmMain::showFromTray() {
    if (!isVisible() || isMinimized()) showMaximized();
    raise();
    activateWindow();
}

// Keeps the places that show the state in step: the window, the application's default icon, the
// menu entry and the tray. Must not be called before buildTray() and buildConnectionPage() have
// created what it uses.
void TfmMain::showState(bool reachable) {
    const QIcon icon = DatabaseStateIcon(reachable);
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    N1->setIcon(icon);
    N1->setText("Сервер БД " + eHOST->text() + (reachable ? " ДОСТУПЕН" : " НЕ ДОСТУПЕН"));
    trayIcon->setIcon(icon);
}

// Enter moves through the fields in the order user, password, database, server, and in the last
// one starts the test. With the focus elsewhere, for example on the port, it does nothing.
void TfmMain::Action1Execute() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == eUSER) ePASSWORD->setFocus();
    else if (focus == ePASSWORD) eDATABASE->setFocus();
    else if (focus == eDATABASE) eHOST->setFocus();
    else if (focus == eHOST) testConnection();
}

// RzBitBtn2 is missing from the list because it follows Action2. Action1 is disabled as well, or
// Enter in the server field could start a second test during the first.
void TfmMain::setTestRunning(bool running) {
    for (QAction* a : {Action1, Action2}) a->setEnabled(!running);
    for (QPushButton* b : {RzButton1, RzButton2}) b->setEnabled(!running);
}

// Tests the values as typed, saved or not, so they can be tried before they are stored. Only the
// database name is required here, while saving asks for all four fields.
void TfmMain::testConnection() {
    if (eDATABASE->text().trimmed().isEmpty()) {
        ShowMessage(this, kErrorTitle, "Заполните поле \"База данных\"", QMessageBox::Information);
        eDATABASE->setFocus();
        return;
    }
    setTestRunning(true);
    // Built here: the settings it reads belong to the main thread.
    const db::ConnectionInfo info =
        BuildConnectionInfo({eUSER->text(), ePASSWORD->text(), eDATABASE->text(), eHOST->text()});
    // Copied now, because the field can be edited during the test and the message must name the
    // server that was tried.
    const QString host = eHOST->text();
    RunInBackground<std::optional<QString>>(
        this,
        [info]() -> std::optional<QString> {
            // An exception leaving the thread's function would end the process, so it is turned
            // into text here. An empty optional means that opening and closing both succeeded.
            try {
                db::Connection connection(info);
                connection.open();
                connection.close();
                return std::nullopt;
            } catch (const std::exception& e) {
                return db::ErrorMessage(e);
            }
        },
        [this, host](const std::optional<QString>& error) {
            if (!error) {
                ShowMessage(this, "УСПЕШНО", "Подключение к серверу базы данных: " + host,
                            QMessageBox::Information);
            } else {
                ShowMessage(this, kErrorTitle,
                            "Ошибка подключения к серверу базы данных: " + host + "\n" + *error,
                            QMessageBox::Critical);
            }
            // Comes after the message, so the controls come back once the result has been shown,
            // on success and failure alike.
            setTestRunning(false);
        });
}

// Goes through the fields from top to bottom and stops at the first blank one, which gets the
// focus; nothing reaches the model until all four are filled. A password made up of blanks counts
// as empty too.
void TfmMain::saveConnectionParameters() {
    const struct {
        QLineEdit* edit;
        const char* message;
    } checks[] = {{eUSER, "Заполните поле \"Пользователь\""},
                  {ePASSWORD, "Заполните поле \"Пароль"},
                  {eDATABASE, "Заполните поле \"База данных\""},
                  {eHOST, "Заполните поле \"Сервер\""}};
    for (const auto& c : checks) {
        if (c.edit->text().trimmed().isEmpty()) {
            ShowMessage(this, kErrorTitle, QString::fromUtf8(c.message), QMessageBox::Information);
            c.edit->setFocus();
            return;
        }
    }
    const QString error = model_.saveConnectionParameters(
        {eUSER->text(), ePASSWORD->text(), eDATABASE->text(), eHOST->text()});
    // The settings are saved; only the scripts could not be written.
    if (!error.isEmpty()) ShowMessage(this, QApplication::applicationName(), error, QMessageBox::Critical);
}

// The port goes to the model as typed, without a check here.
void TfmMain::saveListenerSettings() { model_.saveListenerSettings(ePORT->text(), chAutoOpenPort->isChecked()); }

void TfmMain::listenerError(const QString& message) {
    // Not modal: at start nobody may be at the desktop, and the core goes on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), message,
                                QMessageBox::Ok);
    // The box has no parent and nobody keeps the pointer, so it has to delete itself when it is
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Reached from the close box and from close() in the closedForGood handler; the model's flag tells
// the two apart. Ignoring the event keeps the window object and its contents, so the tray can show
// it again.
void TfmMain::closeEvent(QCloseEvent* event) {
    // The close box hides the window; the server goes on in the tray.
    if (!model_.closingForGood()) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
}

}  // namespace zldr::ui
