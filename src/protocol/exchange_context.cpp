#include "protocol/exchange_context.h"

#include "host/connection_params.h"
#include "host/notices.h"
#include "host/service.h"
#include "protocol/record.h"

#include <stdexcept>

namespace zldr {

ExchangeContext::ExchangeContext(TerminalConnection& c, TServiceZLDRServer* s)
    : connection(c), service(s) {}

ExchangeContext::~ExchangeContext() { closeDatabase(); }

bool ExchangeContext::stopped() const { return service && service->stopFlag.load(); }

bool ExchangeContext::databaseAvailable() const {
    return service && service->databaseAvailable.load();
}

void ExchangeContext::log(const QString& text) const {
    if (!stopped()) LogNotice(text);
}

void ExchangeContext::write(const QString& line) {
    replyText = line;
    connection.writeLine(line);
}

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

void ExchangeContext::openDatabase() {
    closeDatabase();
    const auto info = CurrentConnection();
    if (!info) throw db::DbError(QStringLiteral("No database connection is configured"));
    auto connection = std::make_unique<db::Connection>(*info);
    connection->open();
    db_ = std::move(connection);
}

db::Connection& ExchangeContext::database() {
    if (!db_) throw std::logic_error("the exchange has no open database connection");
    return *db_;
}

db::Statement& ExchangeContext::query(int slot) {
    if (slot < 0 || slot >= kQuerySlots) throw std::out_of_range("query slot");
    auto& q = queries_[std::size_t(slot)];
    if (!q) q = std::make_unique<db::Statement>(database());
    return *q;
}

void ExchangeContext::closeDatabase() {
    for (auto& q : queries_) q.reset();
    if (!db_) return;
    try {
        if (db_->inTransaction()) db_->rollback();
    } catch (...) {
    }
    try {
        db_->close();
    } catch (...) {
    }
    db_.reset();
}

void ExchangeContext::open(db::Statement& statement) {
    sqlText = statement.text();
    statement.open();
}

int ExchangeContext::execute(db::Statement& statement) {
    sqlText = statement.text();
    return statement.execute();
}

}  // namespace zldr
