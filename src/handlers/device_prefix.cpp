#include "handlers/device_prefix.h"

#include "handlers/document_common.h"
#include "host/connection_params.h"
#include "protocol/exchange.h"
#include "protocol/exchange_context.h"

#include <QSet>

namespace zldr {

// The length must stay 36, the base used by PrefixCandidate and kCandidates; a shorter text would
// be indexed past its end.
const QString kPrefixAlphabet = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЫЭЮЯЪЬЄІЇ");

namespace {

const db::Sql kDevicePrefix{"select PRF from dbo.DEV where IDN = ?", "select PRF from DEV where IDN = ?"};
const db::Sql kTakenPrefixes{"select PRF from dbo.DEV", "select PRF from DEV"};
const db::Sql kInsertDevice{
    "insert into dbo.DEV (IDN, PRF) values (?, ?)",
    "insert into DEV (IDN, PRF) values (?, ?)"};
const db::Sql kUpdatePrefix{"update dbo.DEV set PRF = ? where IDN = ?", "update DEV set PRF = ? where IDN = ?"};

constexpr int kCandidates = 36 * 36;

// Insert is for a terminal with no row, Update for a row whose prefix is still empty.
enum class Mode { Insert, Update };

// nullopt: no row for the terminal; else its prefix (perhaps empty).
std::optional<QString> storedPrefix(db::Connection& c, const QString& deviceId, QString& sqlText) {
    db::Statement q(c);
    q.setText(kDevicePrefix);
    q.addText(deviceId);
    // Set before open(), so that a failing query is already the one reported.
    sqlText = q.text();
    q.open();
    if (q.atEnd()) return std::nullopt;
    return q.field(0).asText();
}

QSet<QString> takenPrefixes(db::Connection& c, QString& sqlText) {
    QSet<QString> taken;
    db::Statement q(c);
    q.setText(kTakenPrefixes);
    sqlText = q.text();
    for (q.open(); !q.atEnd(); q.next()) taken.insert(q.field(0).asText());
    return taken;
}

// Tries the candidates in order; a candidate another terminal took at the same moment
// (the unique key refuses it) gives way to the next one. Another failure ends the search,
// so a database that fails does not cost 1296 attempts.
QString allocateDevicePrefix(ExchangeContext& ctx, db::Connection& c, const QString& deviceId, Mode mode,
                             QString& sqlText) {
    for (int next = 0; next < kCandidates;) {
        QString candidate;
        try {
            // Rolled back on the way out of a failure, before the handler below runs.
            db::Transaction t(c);
            const QSet<QString> taken = takenPrefixes(c, sqlText);
            while (next < kCandidates && taken.contains(PrefixCandidate(next))) ++next;
            if (next == kCandidates) break;  // rolled back as t ends
            candidate = PrefixCandidate(next);
            db::Statement write(c);
            if (mode == Mode::Insert) {
                write.setText(kInsertDevice);
                write.addText(deviceId);
                write.addText(candidate);
            } else {
                write.setText(kUpdatePrefix);
                write.addText(candidate);
                write.addText(deviceId);
            }
            sqlText = write.text();
            write.execute();
            t.commit();
            return u'_' + candidate;
        } catch (const db::DbError& e) {
            if (e.connectionFailure() || candidate.isEmpty()) throw;
            // The same terminal registered in a parallel exchange: its prefix stands.
            QString probe;
            const std::optional<QString> own = storedPrefix(c, deviceId, probe);
            if (own && !own->isEmpty()) return u'_' + *own;
            if (!takenPrefixes(c, probe).contains(candidate)) throw;
            ++next;
        }
    }
    ctx.log(QStringLiteral("Нет свободного префикса ТСД для ИД ") + deviceId);
    return {};
}

}  // namespace

QString PrefixCandidate(int index) {
    // The index is read as two base-36 digits: 0 gives ТДАА, 36 gives ТДБА and 37 gives ТДББ.
    return QStringLiteral("ТД") + kPrefixAlphabet[index / 36] + kPrefixAlphabet[index % 36];
}

// The result is also empty when there are no connection parameters or all candidates are taken.
QString GetDevicePrefix(ExchangeContext& ctx, const QString& deviceId) {
    const auto info = CurrentConnection();
    if (!info) return {};
    QString sqlText;
    try {
        db::Connection c(*info);
        c.open();
        const std::optional<QString> stored = storedPrefix(c, deviceId, sqlText);
        if (stored && !stored->isEmpty()) return u'_' + *stored;
        return allocateDevicePrefix(ctx, c, deviceId, stored ? Mode::Update : Mode::Insert, sqlText);
    } catch (const std::exception& e) {
        ctx.log(FailureLogText(db::ErrorMessage(e), sqlText));
        return {};
    }
}

db::StatementList DevicePrefixStatements() {
    const QString f = QStringLiteral("device prefix");
    return {{f, QStringLiteral("prefix of device"), kDevicePrefix},
            {f, QStringLiteral("taken prefixes"), kTakenPrefixes},
            {f, QStringLiteral("insert device"), kInsertDevice},
            {f, QStringLiteral("update prefix"), kUpdatePrefix}};
}

std::vector<CommandRow> TestConnectionCommands() {
    return {{.number = 1, .name = "TESTCONNECTION", .rules = {Exact("TESTCONNECTION"), Prefix("TESTCONNECTION_")},
             .frame = Frame::Alone, .tag = "TESTCONNECTION",
             .handler = [](ExchangeContext& ctx) { TestConnection(ctx, &GetDevicePrefix); }}};
}

}  // namespace zldr
