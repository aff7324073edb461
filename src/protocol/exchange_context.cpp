/*
 * Keeps the state of one exchange and the ways it reaches the terminal, the log and the database.
 * openDatabase() moves the stage that decides how a failure is answered, statements run through
 * open() and execute() leave their text for the error log, and closeDatabase(), also called by the
 * destructor, undoes what was not committed.
 */
#include "protocol/exchange_context.h"

#include "host/connection_params.h"
#include "host/notices.h"
#include "protocol/record.h"

#include <stdexcept>

namespace zldr {

ExchangeContext::ExchangeContext(TerminalConnection& c, ServerState s) : connection(c), state(s) {}

ExchangeContext::~ExchangeContext() { closeDatabase(); }

bool ExchangeContext::stopped() const { return state.stopFlag && state.stopFlag->load(); }

bool ExchangeContext::databaseAvailable() const { return state.databaseAvailable && state.databaseAvailable->load(); }

void ExchangeContext::log(const QString& text) const {
    if (!stopped()) LogNotice(text, LogLineKind::Exchange);
}

void ExchangeContext::write(const QString& line) { connection.writeLine(line); }

void ExchangeContext::writeAndLog(const QString& line) {
    write(line);
    log(line);
}

QString ExchangeContext::read() { return connection.readLine(); }

const RegionalSettings& ExchangeContext::regional() {
    if (!regional_) regional_ = RegionalSettings::FromSettings();
    return *regional_;
}

QString ExchangeContext::rowToLine(const db::Statement& q) { return RowToLine(q, regional()); }

int ExchangeContext::writeRecords(db::Statement& q) {
    RecordLine line(q, regional());
    int n = 0;
    // Starts at the current row, so the result must be open already, and leaves it at its end.
    for (; !q.atEnd(); q.next(), ++n) connection.writeLineUtf8(line.build());
    return n;
}

void ExchangeContext::openDatabase(const db::ConnectionOptions& options) {
    closeDatabase();
    // Set before the parameters are looked up, so that a missing configuration is answered as a
    // failure to connect.
    stage_ = Stage::Connecting;
    const auto info = CurrentConnection();
    if (!info)
        throw db::DbError(QStringLiteral("No database connection is configured"), {}, db::DbError::Kind::Connection);
    options_ = options;
    auto connection = std::make_unique<db::Connection>(*info, options);
    connection->open();
    // Stored only once it is open: hasDatabase() stays false after a failed open().
    db_ = std::move(connection);
    stage_ = Stage::Connected;
}

db::Connection& ExchangeContext::database() {
    if (!db_) throw std::logic_error("the exchange has no open database connection");
    return *db_;
}

db::Connection& ExchangeContext::dependentDatabase() {
    db::Connection& main = database();
    if (main.engine() == db::Engine::Sqlite) return main;
    if (!dependent_) {
        // A separate connection, outside the main one's transaction; commitIfOpen() and
        // rollBackIfOpen() do not touch it.
        auto c = std::make_unique<db::Connection>(main.info(), options_);
        c->open();
        dependent_ = std::move(c);
    }
    return *dependent_;
}

bool ExchangeContext::rollBackIfOpen() {
    if (!db_) return true;
    try {
        if (db_->inTransaction()) db_->rollback();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ExchangeContext::closeDatabase() {
    // The dependent connection goes first. Resetting the pointers makes a second call, such as the
    // destructor's, do nothing.
    for (auto* c : {&dependent_, &db_}) {
        if (!*c) continue;
        // Whatever fails here, the connection is given up: nothing was committed.
        try {
            if ((*c)->inTransaction()) (*c)->rollback();
        } catch (const std::exception&) {
        }
        try {
            (*c)->close();
        } catch (const std::exception&) {
        }
        c->reset();
    }
}

void ExchangeContext::open(db::Statement& statement) {
    // Kept before the run, so that a failure is logged with this statement and not the one before.
    sqlText = statement.text();
    statement.open();
}

int ExchangeContext::execute(db::Statement& statement) {
    sqlText = statement.text();
    return statement.execute();
}

}  // namespace zldr
