#pragma once
// Per-connection values of one exchange. Lives on the exchange thread and is discarded
// when the connection closes; nothing in it is shared with another exchange.

#include "db/database.h"
#include "host/listener.h"
#include "protocol/formats.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace zldr {

class TServiceZLDRServer;

class ExchangeContext {
public:
    static constexpr int kQuerySlots = 6;

    explicit ExchangeContext(TerminalConnection& connection, TServiceZLDRServer* service = nullptr);
    ~ExchangeContext();
    ExchangeContext(const ExchangeContext&) = delete;
    ExchangeContext& operator=(const ExchangeContext&) = delete;

    TerminalConnection& connection;
    TServiceZLDRServer* service;

    QString commandLine;   // upper-cased and normalised
    QString requestLine;   // the line read after the ready line
    QString deviceId;
    QString replyText;     // the line last written
    QString tag;           // X of the command's replies
    bool documentExtras = false;
    QString warehouseMode = QStringLiteral("0");
    QString deviceWarehouse;

    // Text of the statement last run through open()/execute(); error logs carry it.
    QString sqlText;

    bool stopped() const;
    bool databaseAvailable() const;

    // Logs only while the stop flag is clear.
    void log(const QString& text) const;
    void write(const QString& line);
    void writeAndLog(const QString& line);
    QString read();

    // Regional settings of record lines, read once per exchange.
    const RegionalSettings& regional();
    QString rowToLine(const db::Statement& query);

    // The exchange's own connection, from the current connection parameters.
    void openDatabase();
    bool hasDatabase() const { return db_ != nullptr; }
    db::Connection& database();
    // Query object in slot 0..5, created on the exchange's connection when first asked for.
    db::Statement& query(int slot);
    // Rolls back a transaction still open (errors ignored), frees queries and connection.
    void closeDatabase();

    // Run a statement and remember its text for the error log.
    void open(db::Statement& statement);
    int execute(db::Statement& statement);

private:
    std::unique_ptr<db::Connection> db_;
    std::array<std::unique_ptr<db::Statement>, kQuerySlots> queries_;
    std::optional<RegionalSettings> regional_;
};

}  // namespace zldr
