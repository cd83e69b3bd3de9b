/*
 * Recognises a PROXY protocol header of version 1 (a text line) or version 2 (binary) at the start
 * of a connection's bytes and reports how far it reaches. parse is called with everything gathered
 * so far and consumes nothing itself. It answers Incomplete with how many more bytes to read,
 * Invalid with a reason, or Done with the header's exact length and, when named is set, the client
 * endpoint. Reading just those counts lets the caller stop exactly at the end of the header.
 */
#include "proxyprotocol.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace ip = boost::asio::ip;

namespace {

const unsigned char kV2Signature[12] = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
const char kV1Prefix[] = "PROXY ";
constexpr std::size_t kV1PrefixSize = sizeof kV1Prefix - 1;

ProxyProtocol::Result incomplete(std::size_t more)
{
    ProxyProtocol::Result result;
    result.bytes = more;
    return result;
}

ProxyProtocol::Result invalid(std::string why)
{
    ProxyProtocol::Result result;
    result.status = ProxyProtocol::Status::Invalid;
    result.error = std::move(why);
    return result;
}

bool parsePort(const std::string &text, unsigned short &port)
{
    // A port is 1 to 5 digits with no leading zero except 0 itself, so stoul sees only digits and
    // cannot throw on them; 080 is refused, and 65536 fails the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos
        || (text.size() > 1 && text[0] == '0'))
        return false;
    const unsigned long value = std::stoul(text);
    if (value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

ProxyProtocol::Result parseV1(const unsigned char *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t end = 0;
    while (end + 1 < size && !(text[end] == '\r' && text[end + 1] == '\n'))
        ++end;
    // Until the CRLF arrives, one more byte is asked for at a time, so the reader takes no byte
    // past the line; with no CRLF within kMaxV1 bytes the line is refused.
    if (end + 1 >= size)
        return size >= ProxyProtocol::kMaxV1 ? invalid("PROXY v1 line too long") : incomplete(1);
    const std::size_t length = end + 2;
    if (length > ProxyProtocol::kMaxV1)
        return invalid("PROXY v1 line too long");
    const std::string line(text, end);
    // Fields are separated by exactly one space.
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const auto space = line.find(' ', from);
        fields.push_back(line.substr(from, space - from));
        if (space == std::string::npos)
            break;
        from = space + 1;
    }
    ProxyProtocol::Result result;
    result.status = ProxyProtocol::Status::Done;
    result.bytes = length;
    // UNKNOWN is accepted whatever follows it and names no client, so the reader falls back to the
    // balancer's endpoint.
    if (fields.size() >= 2 && fields[1] == "UNKNOWN")
        return result;
    if (fields.size() != 6 || (fields[1] != "TCP4" && fields[1] != "TCP6"))
        return invalid("malformed PROXY v1 line");
    boost::system::error_code ec;
    const ip::address source = ip::make_address(fields[2], ec);
    boost::system::error_code destinationError;
    const ip::address destination = ip::make_address(fields[3], destinationError);
    unsigned short sourcePort = 0;
    unsigned short destinationPort = 0;
    const bool v4 = fields[1] == "TCP4";
    // Both addresses must parse and be of the family the line declares; the destination is checked
    // but not returned.
    if (ec || destinationError || source.is_v4() != v4 || destination.is_v4() != v4
        || !parsePort(fields[4], sourcePort) || !parsePort(fields[5], destinationPort))
        return invalid("malformed PROXY v1 addresses");
    result.named = true;
    result.client = ip::tcp::endpoint(source, sourcePort);
    return result;
}

ProxyProtocol::Result parseV2(const unsigned char *data, std::size_t size)
{
    // The fixed part is 16 bytes: the signature, then version and command, the family, and a
    // two-byte length.
    if (size < 16)
        return incomplete(16 - size);
    // The high nibble of byte 12 is the version and the low nibble is the command; only commands 0
    // and 1 are accepted.
    if ((data[12] >> 4) != 2)
        return invalid("PROXY v2 of an unknown version");
    const unsigned command = data[12] & 0x0f;
    if (command > 1)
        return invalid("PROXY v2 with an unknown command");
    // The address block's length is big-endian in bytes 14 and 15: 0x00 0x0c gives 12, so the
    // whole header is 28 bytes.
    const std::size_t length = (std::size_t(data[14]) << 8) | data[15];
    // Checked before waiting for the block, so an oversized length is refused without buffering
    // it.
    if (16 + length > ProxyProtocol::kMaxHeader)
        return invalid("PROXY v2 header too long");
    if (size < 16 + length)
        return incomplete(16 + length - size);
    ProxyProtocol::Result result;
    result.status = ProxyProtocol::Status::Done;
    result.bytes = 16 + length;
    // LOCAL: the balancer's own connection (a health check).
    if (command == 0)
        return result;
    const unsigned char family = data[13];
    const unsigned char *address = data + 16;
    if (family == 0x11) { // TCP over IPv4
        // The port is read from bytes 8 and 9 of the block, so the block must hold at least 12
        // bytes; any bytes the length covers beyond what is read are consumed but not looked at.
        if (length < 12)
            return invalid("PROXY v2 address block too short");
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), address, 4);
        result.client = ip::tcp::endpoint(ip::address_v4(bytes), static_cast<unsigned short>((address[8] << 8) | address[9]));
        result.named = true;
    } else if (family == 0x21) { // TCP over IPv6
        if (length < 36)
            return invalid("PROXY v2 address block too short");
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), address, 16);
        result.client =
            ip::tcp::endpoint(ip::address_v6(bytes), static_cast<unsigned short>((address[32] << 8) | address[33]));
        result.named = true;
    }
    // Other families (UDP, UNIX) name no TCP client: the balancer stands for it.
    return result;
}

} // namespace

ProxyProtocol::Result ProxyProtocol::parse(const unsigned char *data, std::size_t size)
{
    // Both versions take at least 12 bytes: read that much before telling them apart.
    if (size < sizeof kV2Signature)
        return incomplete(sizeof kV2Signature - size);
    const std::size_t v1Seen = std::min(size, kV1PrefixSize);
    // Bytes that start with the v1 text prefix go to the v1 parser; anything else must carry the
    // v2 signature.
    if (std::memcmp(data, kV1Prefix, v1Seen) == 0 && size > 0 && data[0] == 'P') {
        if (size < kV1PrefixSize)
            return incomplete(kV1PrefixSize - size);
        return parseV1(data, size);
    }
    const std::size_t v2Seen = std::min(size, sizeof kV2Signature);
    if (std::memcmp(data, kV2Signature, v2Seen) == 0) {
        if (size < sizeof kV2Signature)
            return incomplete(sizeof kV2Signature - size);
        return parseV2(data, size);
    }
    return invalid("no PROXY protocol header");
}
