#pragma once
// What the configuration window needs of the main-window core. The core lives in the
// layer above and keeps every duty of the headless and service modes; the window only
// shows it and hands user commands to it.

#include "base/status.h"
#include "host/connection_params.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace zldr::ui {

class MainWindowModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MainWindowModel() override;

    // The values loaded at creation, or saved last.
    virtual ConnectionParameters parameters() const = 0;
    virtual QString portText() const = 0;
    virtual bool autoOpenPort() const = 0;

    virtual QString versionText() const = 0;
    virtual QDateTime createdAt() const = 0;
    // "Закрыть сервер" is offered only in desktop mode.
    virtual bool closeMenuVisible() const = 0;
    virtual bool databaseShownReachable() const = 0;
    virtual bool closingForGood() const = 0;

    // Writes the four values (the password protected), rebuilds the connection and
    // rewrites the service scripts. An error is the scripts': the values are saved then.
    virtual Status saveConnectionParameters(const ConnectionParameters& p) = 0;
    virtual void saveListenerSettings(const QString& port, bool autoOpen) = 0;
    virtual void closeServer() = 0;

signals:
    // The database state shown changed (a "YES" or "NO" notice that flipped it).
    void databaseStateShown(bool reachable);
    void listenerError(const QString& message);
    // "Закрыть сервер" is done: the window closes for good, the message loop ends.
    void closedForGood();
};

}  // namespace zldr::ui
