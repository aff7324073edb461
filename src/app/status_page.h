#pragma once
// A small read-only status page over HTTP for the shop's IT staff: "/" for a browser,
// "/status" as JSON and "/metrics" in the Prometheus text format, all with the same
// figures, and "/health" for a balancer's check. It runs on a thread of its own with its
// own database connection, so a slow database or a slow client never holds up the main
// thread or the terminals. Nothing secret is on it: no connection string, password, PIN
// or token. With STATUS_TOKEN set, every path but "/health" asks for the token.

#include "base/status.h"
#include "db/sql.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QHostAddress;

namespace zldr {

class LogRecord;
class TServiceZLDRServer;
namespace schema {
class WorkerThread;
}

// What the page reads its figures from; all of it outlives the page.
struct StatusSources {
    const TServiceZLDRServer& service;
    const LogRecord& log;
    const schema::WorkerThread* worker = nullptr;  // null: no schema cycles to show
    // Set the moment a stop is asked for (the signal handler sets it): "/health" answers
    // 503 from then on, while the server may still serve terminals for a while.
    const std::atomic<bool>* stopRequested = nullptr;
};

// The settings of section fmMain that place the page.
inline const char* kStatusAddressKey = "STATUS_ADDRESS";
inline const char* kStatusPortKey = "STATUS_PORT";
inline const char* kDefaultStatusAddress = "127.0.0.1";
// The token every path but "/health" then asks for; stored in the protected form.
inline const char* kStatusTokenKey = "STATUS_TOKEN";
// Shorter tokens are taken, with a warning in the log.
inline constexpr int kStatusTokenAdvisedLength = 16;

struct TerminalRow {
    QString id, prefix, staffCode, staffName;
    QDateTime lastIn, lastOut;
};

struct StatusFigures {
    QString version;
    QDateTime startedAt, now;
    // Database
    bool databaseReachable = false;
    QString databaseState;  // the tray menu's state line
    QString engine;         // "SQLite" or "SQL Server"
    QString database;       // the database name, or the embedded file
    QString databaseProblem;  // why the embedded file cannot be opened; empty when it can
    bool schemaCycleSeen = false;
    QDateTime schemaCycleAt;
    bool schemaCycleReachable = false;
    std::int64_t schemaCycleMs = 0, schemaCycles = 0;
    // Listener
    bool listening = false;
    int port = 0;
    int runningExchanges = 0, openConnections = 0, maxExchanges = 0, maxConnections = 0;
    // Commands by family
    struct Family {
        QString name;
        std::int64_t total = 0, lastMinute = 0;
    };
    std::vector<Family> commands;
    // Terminals
    std::vector<TerminalRow> terminals;
    std::int64_t terminalCount = 0;
    QString terminalsError;  // why the list is missing
    // Log
    struct Error {
        QDateTime time;
        QString text;
    };
    std::vector<Error> errors;
    std::int64_t errorCount = 0;
    // The schema worker's probes of tables and columns not there yet, logged as
    // "Ошибка обновления" but no errors: a new database is built that way.
    std::int64_t probeMissCount = 0;
    QString logLinesStopped;  // why terminal lines are left out of the log; empty while written
};

// What "/health" answers: 200 while the server takes terminals (not stopping, listener
// open, database reachable), else 503; the body is one line that says why.
struct HealthInputs {
    bool stopping = false;
    bool listening = false;
    int port = 0;
    bool databaseReachable = false;
    QString databaseProblem;  // why the embedded file cannot be opened; empty when it can
};
struct HealthReply {
    int status = 503;
    QByteArray body;  // one line, LF-terminated
};
HealthReply HealthCheck(const HealthInputs& in);

// The token a request offers: "Authorization: Bearer <token>", else "X-Status-Token",
// else the query parameter "token". Empty when it offers none.
QString OfferedStatusToken(const QByteArray& authorization, const QByteArray& tokenHeader, const QString& queryToken);
// Compares a token with the expected one in time that does not depend on where they
// differ or how long either is (both are hashed first). An empty expected token matches
// nothing.
bool StatusTokenMatches(const QString& expected, const QString& offered);

// The three renderings of the same figures.
QByteArray StatusJson(const StatusFigures& f);
QByteArray StatusMetrics(const StatusFigures& f);
QByteArray StatusHtml(const StatusFigures& f);

// The statements the page runs, for the statement catalogue.
db::StatementList StatusPageStatements();
inline constexpr int kStatusTerminalRows = 1000;  // the page lists at most this many terminals

class StatusPage {
public:
    // token: what every path but "/health" asks for; empty: nothing is asked.
    StatusPage(StatusSources sources, QDateTime startedAt, QString version, QString token = {});
    ~StatusPage();  // closes the page and ends its thread

    // Opens the page; the bound port, or why it could not be opened.
    [[nodiscard]] Result<int> open(const QHostAddress& address, int port);

    // From the main thread: the tray menu's state line shown on the page.
    void setDatabaseState(const QString& text);

    // The figures now (the page's own thread calls this for every request).
    StatusFigures figures();
    // What "/health" answers now; reads no database.
    HealthReply health() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads STATUS_ADDRESS, STATUS_PORT and STATUS_TOKEN and opens the page when STATUS_PORT
// is set: the log and the console say where it listens or why it does not. A token typed
// into the file in clear is stored back in the protected form. Null when it is off or
// failed.
[[nodiscard]] std::unique_ptr<StatusPage> OpenStatusPageFromSettings(StatusSources sources, QDateTime startedAt, QString version,
                                                       const QString& databaseState);

}  // namespace zldr
