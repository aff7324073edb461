/*
 * Answers whether the settings select variant 777, either from a value kept for the whole process
 * or by a fresh read, both through the same query.
 */
#include "handlers/interface_variant.h"

#include "protocol/exchange_context.h"

#include <atomic>

namespace zldr {

namespace {

const db::Sql kIface{"select top (1) iface from setting", "select iface from SETTING limit 1"};

// -1 not known yet, 0 another variant, 1 variant 777. Every writer writes the same value.
std::atomic<int> g_variant{-1};

bool read777(ExchangeContext& ctx) {
    db::Statement q(ctx.database());
    q.setText(kIface);
    ctx.open(q);
    return !q.atEnd() && q.field(0).asText().trimmed() == QLatin1String("777");
}

}  // namespace

bool InterfaceVariant777(ExchangeContext& ctx) {
    const int known = g_variant.load();
    if (known >= 0) return known == 1;
    const bool is777 = read777(ctx);
    // Reached after a successful read alone: if read777() raises, the value stays -1 and the next
    // call reads again.
    g_variant.store(is777 ? 1 : 0);
    return is777;
}

bool DocumentErrorColumnsInUse(ExchangeContext& ctx) { return read777(ctx); }

db::StatementList InterfaceVariantStatements() {
    return {{QStringLiteral("interface variant"), QStringLiteral("iface"), kIface}};
}

}  // namespace zldr
