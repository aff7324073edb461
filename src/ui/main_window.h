#pragma once
// The configuration window: a view of the main-window core. It edits the database
// connection and listener settings, hosts the FTP settings frame, and lives in the tray,
// whose menu shows the window, the database state and closes the server.

#include <QMainWindow>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace zldr::ui {

class MainWindowModel;
class TfrFtp;

// The icon of the database state: "green.ico" or "gray.ico" in the current folder when
// one is there and loads, else our own.
QIcon DatabaseStateIcon(bool reachable);

class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(MainWindowModel& model, QWidget* parent = nullptr);
    ~TfmMain() override;

    // The connection test (RzButton1, or Enter in eHOST); its result comes as a message
    // once the test thread is done.
    void testConnection();
    void saveConnectionParameters();  // Action2
    void saveListenerSettings();      // RzButton2
    void showFromTray();

    QLineEdit* eUSER = nullptr;
    QLineEdit* ePASSWORD = nullptr;
    QLineEdit* eDATABASE = nullptr;
    QLineEdit* eHOST = nullptr;
    QPushButton* RzButton1 = nullptr;
    QPushButton* RzBitBtn2 = nullptr;
    QLineEdit* ePORT = nullptr;
    QCheckBox* chAutoOpenPort = nullptr;
    QPushButton* RzButton2 = nullptr;
    QAction* Action1 = nullptr;
    QAction* Action2 = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* miclose = nullptr;
    QAction* miproperties = nullptr;
    QAction* N1 = nullptr;
    TfrFtp* frFtp1 = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildConnectionPage();
    void buildStatusBar();
    void buildTray();
    void Action1Execute();
    void showState(bool reachable);
    void setTestRunning(bool running);
    void listenerError(const QString& message);

    MainWindowModel& model_;
    QLabel* clock_ = nullptr;
};

}  // namespace zldr::ui
