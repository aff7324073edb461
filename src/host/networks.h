#pragma once
// IP addresses and networks as the listener's settings write them: one address to listen
// on, and the networks terminals may connect from ("10.0.0.0/8, 192.168.1.0/24").

#include "base/status.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zldr {

// An IPv4 or IPv6 address. An IPv4 address in its IPv6-mapped form (::ffff:10.0.0.5) is
// taken as the IPv4 address, so a network of either form matches it.
class IpAddress {
public:
    // A numeric address; no host names.
    static Result<IpAddress> parse(const QString& text);
    // From the bytes in network order: 4 of them for IPv4, 16 for IPv6.
    static IpAddress fromBytes(const std::uint8_t* bytes, int count);

    bool isV4() const { return v4_; }
    // 4 or 16 bytes in network order.
    const std::uint8_t* bytes() const { return bytes_.data(); }
    int size() const { return v4_ ? 4 : 16; }
    QString toString() const;
    bool operator==(const IpAddress& other) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
    bool v4_ = true;
};

// An address and a prefix length; the bits beyond the prefix do not count.
struct IpNetwork {
    IpAddress address;
    int prefix = 32;

    bool contains(const IpAddress& a) const;
    QString toString() const;  // "192.168.1.0/24"
};

// "address/prefix" or a bare address (its own /32 or /128), separated by commas,
// semicolons or spaces. Empty text gives no networks.
Result<std::vector<IpNetwork>> ParseNetworks(const QString& text);

// The address to listen on: nothing (all IPv4 addresses) for empty text, else one
// numeric address.
Result<std::optional<IpAddress>> ParseListenAddress(const QString& text);

}  // namespace zldr
