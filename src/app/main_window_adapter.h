#pragma once
// The main-window core as the configuration window sees it.

#include "ui/main_window_model.h"

namespace zldr {

class ServerCore;

class MainWindowAdapter : public ui::MainWindowModel {
    Q_OBJECT
public:
    // A child of the core: it goes with it.
    explicit MainWindowAdapter(ServerCore& core);

    ConnectionParameters parameters() const override;
    QString portText() const override;
    bool autoOpenPort() const override;
    QString versionText() const override;
    QDateTime createdAt() const override;
    bool closeMenuVisible() const override;
    bool databaseShownReachable() const override;
    bool closingForGood() const override;
    Status saveConnectionParameters(const ConnectionParameters& p) override;
    void saveListenerSettings(const QString& port, bool autoOpen) override;
    void closeServer() override;

private:
    ServerCore& core_;
};

}  // namespace zldr
