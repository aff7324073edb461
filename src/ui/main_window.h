#pragma once
// The configuration window: a view of the main-window core. It edits the database
// connection and listener settings, hosts the FTP update page, and lives in the tray,
// whose menu shows the window, the database state and closes the server.
//
// Its controls carry the names of their settings or roles as object names ("eHOST",
// "RzButton1", "PopupMenu", "miclose", "N1"...); the connection page is "ConnectionPage",
// the FTP page "frFtp1", so a name used on both pages is found through its page.

#include <QMainWindow>

#include <memory>

namespace zldr::ui {

class MainWindowModel;

// The icon of the database state: "green.ico" or "gray.ico" in the current folder when
// one is there and loads, else our own.
QIcon DatabaseStateIcon(bool reachable);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Hidden until shown from the tray; shown at once when there is no tray to show it
    // from. On the embedded database the page shows the engine and the file, and the
    // login fields of a database server are hidden.
    explicit MainWindow(MainWindowModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Private;
    std::unique_ptr<Private> d_;
};

}  // namespace zldr::ui
