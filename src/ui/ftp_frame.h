#pragma once
// The FTP settings frame: edits INI/updateFTP.ini, one key written at every change (there
// is no save button), and tests the connection to the FTP server.

#include "base/status.h"

#include <QFrame>

#include <atomic>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zldr::update {
class FtpClient;
}

namespace zldr::ui {

class TfrFtp : public QFrame {
    Q_OBJECT
public:
    explicit TfrFtp(QWidget* parent = nullptr);
    ~TfrFtp() override;

    // Fills the fields from the settings file without running their change handlers.
    void Load();

    QLineEdit* eFtpServer = nullptr;
    QLineEdit* eLogin = nullptr;
    QLineEdit* ePasswd = nullptr;
    QLineEdit* ePort = nullptr;
    QLineEdit* eDir = nullptr;
    QCheckBox* chPasv = nullptr;
    QPushButton* RzButton1 = nullptr;  // "Проверить подключение"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saved(const Status& written, const char* key);
    void ePortChange();
    void checkPort();
    void RzButton1Click();

    // The client of the test; the connection stays open until the next test.
    std::shared_ptr<update::FtpClient> client_;
    // Set when the frame goes: a test still waiting on the network gives up.
    std::shared_ptr<std::atomic<bool>> gone_;
    bool portMessageShown_ = false;
    bool writeFailed_ = false;
};

}  // namespace zldr::ui
