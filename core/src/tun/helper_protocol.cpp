/*
 * Turns a HelperRequest into the text lines that cross the helper's socket, and such text back
 * into a request whose values have been checked. encodeRequest writes its fields without checking
 * them; parseRequest splits the text and passes each key=value line to readLine, which stores a
 * value only after it has passed its test. The first bad line fails the whole request. A new field
 * needs both a line in encodeRequest and a branch in readLine, or the parser stops at an unknown
 * key.
 */
#include "tun/helper_protocol.h"

#include "config/text_util.h"
#include "tun/device_ranges.h"

namespace clash::tun {
namespace {

// IPv6 is written as eight full groups without "::": a colon goes before every even byte except
// the first, and each byte gives two hex digits, so the bytes fd 00 begin the text as "fd00".
std::string addressText(const config::IpPrefix& prefix)
{
    std::string text;
    if (prefix.v6) {
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            if (i && i % 2 == 0)
                text += ':';
            text += hex[prefix.bytes[i] >> 4];
            text += hex[prefix.bytes[i] & 15];
        }
    } else {
        for (int i = 0; i < 4; ++i)
            text += (i ? "." : "") + std::to_string(prefix.bytes[i]);
    }
    return text + "/" + std::to_string(prefix.length);
}

// Applies one line to the request. A repeated single-valued key overwrites the earlier value,
// while each exclude line adds a range.
Status readLine(std::string_view key, std::string_view value, HelperRequest& request)
{
    auto& device = request.device;
    auto flag = [&](bool& out) -> Status {
        if (value != "0" && value != "1")
            return Status::failure(std::string(key) + " must be 0 or 1");
        out = value == "1";
        return std::monostate{};
    };
    if (key == "device") {
        // An empty name passes, because encodeRequest still writes "device=" when no name is set.
        if (!value.empty() && !config::isDeviceName(value))
            return Status::failure("device is not an interface name");
        device.device = std::string(value);
    } else if (key == "mtu") {
        const auto mtu = config::parseDecimal(value, 65535);
        // 1280 is the smallest MTU that IPv6 allows on a link.
        if (!mtu || *mtu < 1280)
            return Status::failure("mtu must be from 1280 to 65535");
        device.mtu = static_cast<uint32_t>(*mtu);
    } else if (key == "inet4" || key == "inet6") {
        const auto address = config::parseInterfaceAddress(value);
        const bool v6 = key == "inet6";
        // The key decides the family, so an IPv6 address under inet4 fails. IPv4 stops at /30,
        // which still holds two host addresses; /31 and /32 are refused.
        if (!address || address->address.v6 != v6 || (!v6 && address->address.length > 30))
            return Status::failure(std::string(key) + " is not a usable interface address");
        if (!isDeviceAddress(*address))
            return Status::failure(std::string(key) + " " + address->text + " is not inside " +
                                   deviceRangesText(v6));
        if (v6)
            device.inet6 = *address;
        else
            device.inet4 = *address;
    } else if (key == "exclude") {
        // With 256 ranges at most, even the longest IPv6 lines (52 bytes each with the newline)
        // take 13312 bytes and stay under kMaxRequestBytes.
        const auto prefix = config::parseIpPrefix(value);
        if (!prefix || device.exclude.size() >= kMaxExcludes)
            return Status::failure("exclude is not an address range, or there are too many");
        device.exclude.push_back(*prefix);
    } else if (key == "auto-route") {
        return flag(device.autoRoute);
    } else if (key == "strict-route") {
        return flag(device.strictRoute);
    } else if (key == "hijack-dns") {
        return flag(device.hijackDns);
    } else {
        return Status::failure("unknown key " + std::string(key));
    }
    return std::monostate{};
}

} // namespace

std::string encodeRequest(const HelperRequest& request)
{
    const auto& d = request.device;
    if (request.clean)
        return "clean\n"; // nothing else matters for it
    std::string text = "up\n";
    text += "device=" + d.device + "\n";
    text += "mtu=" + std::to_string(d.mtu) + "\n";
    text += "inet4=" + d.inet4.text + "\n";
    if (d.inet6)
        text += "inet6=" + d.inet6->text + "\n";
    text += std::string("auto-route=") + (d.autoRoute ? "1" : "0") + "\n";
    text += std::string("strict-route=") + (d.strictRoute ? "1" : "0") + "\n";
    text += std::string("hijack-dns=") + (d.hijackDns ? "1" : "0") + "\n";
    for (const auto& range : d.exclude)
        text += "exclude=" + addressText(range) + "\n";
    return text;
}

Result<HelperRequest> parseRequest(std::string_view text)
{
    using R = Result<HelperRequest>;
    if (text.size() > kMaxRequestBytes)
        return R::failure("request too long");
    HelperRequest request;
    // Stands in when no inet4 line follows, so the device has an IPv4 address either way.
    request.device.inet4 = *config::parseInterfaceAddress("198.18.0.1/30");
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline still counts: "up\nmtu=1500" yields "up", then "mtu=1500",
        // and then the text is empty and the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            if (line != "up" && line != "clean")
                return R::failure("the request must start with up or clean");
            request.clean = line == "clean";
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return R::failure("malformed line");
        if (auto status = readLine(line.substr(0, equals), line.substr(equals + 1), request);
            !status)
            return R::failure(status.error());
    }
    // Only empty text gets here with first still set; a lone newline already failed above as a
    // wrong first line.
    if (first)
        return R::failure("empty request");
    return request;
}

} // namespace clash::tun
