#pragma once
// The FTP update page: edits INI/updateFTP.ini, one key written at every change (there is
// no save button), and tests the connection to the FTP server. Its controls carry the
// names of their settings as object names ("eFtpServer", "chPasv", "RzButton1"...).

#include <QFrame>

#include <memory>

namespace zldr::ui {

class FtpPage : public QFrame {
    Q_OBJECT
public:
    explicit FtpPage(QWidget* parent = nullptr);
    ~FtpPage() override;

    // Fills the fields from the settings file without running their change handlers.
    void Load();

private:
    class Private;
    std::unique_ptr<Private> d_;
};

}  // namespace zldr::ui
