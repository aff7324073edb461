/*
 * Stands between the configuration window and the server core. Each getter asks the core at the
 * moment of the call, so nothing is kept here that could go stale. The core's three signals are
 * passed on as the model's own, and changes go the other way as plain calls to the core.
 */
#include "app/main_window_adapter.h"

#include "app/server_core.h"

namespace zldr {

MainWindowAdapter::MainWindowAdapter(ServerCore& core) : ui::MainWindowModel(&core), core_(core) {
    connect(&core, &ServerCore::databaseStateShown, this, &MainWindowModel::databaseStateShown);
    connect(&core, &ServerCore::listenerError, this, &MainWindowModel::listenerError);
    connect(&core, &ServerCore::closedForGood, this, &MainWindowModel::closedForGood);
}

ConnectionParameters MainWindowAdapter::parameters() const { return core_.parameters(); }
QString MainWindowAdapter::portText() const { return core_.portText(); }
bool MainWindowAdapter::autoOpenPort() const { return core_.autoOpenPort(); }
QString MainWindowAdapter::versionText() const { return core_.versionText(); }
QDateTime MainWindowAdapter::createdAt() const { return core_.createdAt(); }
bool MainWindowAdapter::closeMenuVisible() const { return core_.closeMenuVisible(); }
bool MainWindowAdapter::databaseShownReachable() const { return core_.databaseShownReachable(); }
bool MainWindowAdapter::closingForGood() const { return core_.closingForGood(); }

Status MainWindowAdapter::saveConnectionParameters(const ConnectionParameters& p) {
    // The core reports the scripts' error as its text, empty on success.
    const QString scriptsError = core_.saveConnectionParameters(p);
    // Each failure becomes an io status here, whatever kind the core met, because only its text
    // comes through.
    return scriptsError.isEmpty() ? Status::ok() : Status::io(scriptsError);
}

void MainWindowAdapter::saveListenerSettings(const QString& port, bool autoOpen) {
    core_.saveListenerSettings(port, autoOpen);
}

void MainWindowAdapter::closeServer() { core_.closeServer(); }

}  // namespace zldr
