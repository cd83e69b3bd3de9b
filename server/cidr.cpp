/*
 * Parses an address or network in CIDR notation into a network address and prefix length, and
 * tests whether an address lies in one network or in any of a list. IPv4-mapped IPv6 addresses are
 * reduced to plain IPv4 both when parsing and when testing, so a mapped client still matches IPv4
 * networks. A test compares the leading prefix bits byte by byte.
 */
#include "cidr.h"

#include <array>

namespace ip = boost::asio::ip;

namespace {

// Turns an IPv4-mapped IPv6 address into its IPv4 form; other addresses pass unchanged.
ip::address unmapped(const ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// The address's bytes, IPv4 in 4 and IPv6 in 16.
std::array<unsigned char, 16> bytesOf(const ip::address &address, std::size_t &size)
{
    std::array<unsigned char, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
        size = 4;
    } else {
        bytes = address.to_v6().to_bytes();
        size = 16;
    }
    return bytes;
}

} // namespace

bool Cidr::parse(const std::string &text, Cidr &out, std::string &error)
{
    const auto slash = text.find('/');
    boost::system::error_code ec;
    // With no slash, find gives npos and substr takes the whole text.
    const ip::address address = ip::make_address(text.substr(0, slash), ec);
    if (ec) {
        error = "not an address or network: " + text;
        return false;
    }
    Cidr cidr;
    cidr.network_ = unmapped(address);
    const unsigned bits = cidr.network_.is_v4() ? 32 : 128;
    // A bare address is a single-host network: prefix 32 or 128.
    cidr.prefix_ = bits;
    if (slash != std::string::npos) {
        const std::string prefix = text.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos
            || std::stoul(prefix) > bits) {
            error = "bad prefix length in " + text;
            return false;
        }
        cidr.prefix_ = static_cast<unsigned>(std::stoul(prefix));
        // An IPv4-mapped network keeps its IPv4 prefix.
        if (address.is_v6() && cidr.network_.is_v4())
            cidr.prefix_ = cidr.prefix_ >= 96 ? cidr.prefix_ - 96 : 0;
    }
    out = cidr;
    return true;
}

bool Cidr::parseList(const std::vector<std::string> &texts, std::vector<Cidr> &out, std::string &error)
{
    // Parsing into a local list leaves `out` untouched if any entry fails; `error` names the first
    // bad text.
    std::vector<Cidr> networks;
    for (const std::string &text : texts) {
        Cidr cidr;
        if (!parse(text, cidr, error))
            return false;
        networks.push_back(cidr);
    }
    out = std::move(networks);
    return true;
}

bool Cidr::anyContains(const std::vector<Cidr> &networks, const ip::address &address)
{
    for (const Cidr &network : networks) {
        if (network.contains(address))
            return true;
    }
    return false;
}

bool Cidr::contains(const ip::address &address) const
{
    const ip::address candidate = unmapped(address);
    // An IPv4 address never matches an IPv6 network, nor the reverse.
    if (candidate.is_v4() != network_.is_v4())
        return false;
    std::size_t size = 0;
    const auto a = bytesOf(candidate, size);
    // Both calls set the same size, since the families already agree.
    const auto n = bytesOf(network_, size);
    unsigned bits = prefix_;
    for (std::size_t i = 0; i < size && bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        // For a partial byte, e.g. take 3, 0xff << 5 cut to a byte is 0xe0, comparing only the top
        // three bits.
        const unsigned char mask = static_cast<unsigned char>(0xff << (8 - take));
        if ((a[i] & mask) != (n[i] & mask))
            return false;
        bits -= take;
    }
    // A prefix of 0 matches every address of the family.
    return true;
}
