#include "app/main_window_adapter.h"

#include "app/server_core.h"

namespace zldr {

FmMainModel::FmMainModel(ServerCore& core) : ui::MainWindowModel(&core), core_(core) {
    connect(&core, &ServerCore::databaseStateShown, this, &MainWindowModel::databaseStateShown);
    connect(&core, &ServerCore::listenerError, this, &MainWindowModel::listenerError);
    connect(&core, &ServerCore::closedForGood, this, &MainWindowModel::closedForGood);
}

ConnectionParameters FmMainModel::parameters() const { return core_.parameters(); }
QString FmMainModel::portText() const { return core_.portText(); }
bool FmMainModel::autoOpenPort() const { return core_.autoOpenPort(); }
QString FmMainModel::versionText() const { return core_.versionText(); }
QDateTime FmMainModel::createdAt() const { return core_.createdAt(); }
bool FmMainModel::closeMenuVisible() const { return core_.closeMenuVisible(); }
bool FmMainModel::databaseShownReachable() const { return core_.databaseShownReachable(); }
QString FmMainModel::databaseStateText() const { return core_.databaseStateText(); }
bool FmMainModel::closingForGood() const { return core_.closingForGood(); }

QString FmMainModel::saveConnectionParameters(const ConnectionParameters& p) {
    return core_.saveConnectionParameters(p);
}

void FmMainModel::saveListenerSettings(const QString& port, bool autoOpen) {
    core_.saveListenerSettings(port, autoOpen);
}

void FmMainModel::closeServer() { core_.closeServer(); }

}  // namespace zldr
