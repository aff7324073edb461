#pragma once
// Test support for the terminal and document commands: the real server with its schema in
// place, direct access to its embedded database for setting data up and checking it, and
// the request lines the terminals send.

#include "db/database.h"
#include "support/server_fixture.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace zldr::test {

// Values of a test statement: QString, int/qlonglong, double, or an invalid QVariant for NULL.
using Params = QVariantList;

// The server's database file, opened by the test on its own thread.
class TestDatabase {
public:
    explicit TestDatabase(const QString& home);
    ~TestDatabase();
    void exec(const QString& sql, const Params& params = {});
    // The first column of the first row as text; "<none>" without a row, "<null>" for NULL.
    QString value(const QString& sql, const Params& params = {});
    // Every row, each column as text, NULL as "<null>".
    QList<QStringList> rows(const QString& sql, const Params& params = {});
    int count(const QString& table, const QString& where = QString(), const Params& params = {});

private:
    std::unique_ptr<db::Connection> c_;
};

// A running server whose schema worker has made the schema.
class DocumentServer {
public:
    explicit DocumentServer(ServerProcess::Options options = {});
    // Starts the server and waits for the schema; false (with the log) when it did not come up.
    bool start();
    // Kills the process with SIGKILL and starts it again on the same home folder.
    bool killAndRestart();
    ServerProcess& process() { return process_; }
    TestDatabase& db() { return *db_; }
    int port() const { return process_.port(); }
    QString log() const { return process_.logText(); }
    // Waits until the log holds the text anywhere; false on time-out.
    bool waitForLogText(const QString& text) const;
    QStringList logLines() const { return process_.logLines(); }
    QStringList exchange(const QString& command, const QStringList& requests = {}) const;

private:
    bool waitForSchema();
    ServerProcess process_;
    std::unique_ptr<TestDatabase> db_;
};

// The options of a server whose database holds the demo shop of --demo-data.
ServerProcess::Options DemoShop();

// A terminal inside SETDOCSTATUS_357: greeted, past the ready line, the status line sent;
// the reply to it is in reply.
TerminalClient BeginStatus(int port, const QString& statusLine, QString& reply);

// "<NAME>value</NAME>" for each pair, in order.
QString Tags(const std::vector<std::pair<QString, QString>>& fields);

// A status line: "<STATUS>" + status + "</STATUS>", then the fields.
QString StatusLine(const QString& status, const std::vector<std::pair<QString, QString>>& fields);

// A document header row: TYPE, DATE ("dd.mm.yyyy hh:nn:ss"), NUMBER, STATUS and further
// columns.
void AddDocument(TestDatabase& db, const QString& type, const QString& date, const QString& number,
                 const QString& status, const QMap<QString, QVariant>& more = {});

// A goods row, optionally with a barcode.
void AddGoods(TestDatabase& db, const QString& idn, const QString& articul = {}, const QString& barcode = {});

// A terminal row with the given prefix.
void AddDevice(TestDatabase& db, const QString& idn, const QString& prefix, const QMap<QString, QVariant>& more = {});

// The stored text of "dd.mm.yyyy hh:nn:ss".
QString StoredDate(const QString& wireDate);

}  // namespace zldr::test
