/*
 * Turns the text of address and network settings into binary values and tests whether an address
 * lies in a network. Parsed addresses pass through fromBytes, which settles their family, and
 * contains relies on that before it compares bytes. Text that cannot be read gives a refused
 * status quoting it, and one bad item refuses its whole list.
 */
#include "host/networks.h"

#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace zldr {

Result<IpAddress> IpAddress::parse(const QString& text) {
    const QByteArray t = text.trimmed().toLatin1();
    std::uint8_t bytes[16];
    if (!t.isEmpty() && ::inet_pton(AF_INET, t.constData(), bytes) == 1) return fromBytes(bytes, 4);
    if (!t.isEmpty() && ::inet_pton(AF_INET6, t.constData(), bytes) == 1) return fromBytes(bytes, 16);
    return Status::refused(QStringLiteral("'%1' is not an IP address").arg(text.trimmed()));
}

IpAddress IpAddress::fromBytes(const std::uint8_t* bytes, int count) {
    IpAddress a;
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (count == 16 && std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        bytes += 12;
        count = 4;
    }
    a.v4_ = count == 4;
    // The bytes past an IPv4 address stay zero, as the defaulted operator== compares all 16.
    std::copy(bytes, bytes + (a.v4_ ? 4 : 16), a.bytes_.begin());
    return a;
}

QString IpAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    return QString::fromLatin1(text);
}

bool IpNetwork::contains(const IpAddress& a) const {
    if (a.isV4() != address.isV4()) return false;
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a.bytes(), address.bytes(), std::size_t(whole)) != 0) return false;
    // A /128 has whole = 16, so returning here also keeps the lines below from reading past the
    // array.
    if (rest == 0) return true;
    const std::uint8_t mask = std::uint8_t(0xff << (8 - rest));
    return (a.bytes()[whole] & mask) == (address.bytes()[whole] & mask);
}

QString IpNetwork::toString() const { return address.toString() + u'/' + QString::number(prefix); }

Result<std::vector<IpNetwork>> ParseNetworks(const QString& text) {
    std::vector<IpNetwork> networks;
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
        const QString addressText = item.section(u'/', 0, 0);
        Result<IpAddress> address = IpAddress::parse(addressText);
        if (!address)
            return Status::refused(
                QStringLiteral("'%1' is not a network (address/prefix, e.g. 192.168.1.0/24)").arg(item));
        const int most = address->isV4() ? 32 : 128;
        int prefix = most;
        if (item.contains(u'/')) {
            bool ok = false;
            const QString prefixText = item.section(u'/', 1);
            prefix = prefixText.toInt(&ok);
            if (!ok || prefixText.startsWith(u'+') || prefix < 0 || prefix > most)
                return Status::refused(QStringLiteral("'%1': the prefix length must be 0 to %2").arg(item).arg(most));
        }
        networks.push_back({*address, prefix});
    }
    return networks;
}

Result<std::optional<IpAddress>> ParseListenAddress(const QString& text) {
    if (text.trimmed().isEmpty()) return std::optional<IpAddress>();
    Result<IpAddress> address = IpAddress::parse(text);
    if (!address) return address.status();
    return std::optional<IpAddress>(*address);
}

}  // namespace zldr
