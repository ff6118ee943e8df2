/*
 * Parses the head of a proxy request and writes the head that goes upstream. The parser waits for
 * the blank line, reads the request line, applies the headers one by one and resolves the target
 * last; the first problem ends it with an HTTP status and a reason. The parts share one
 * HttpRequestHead: the request line sets defaults that headers may override, and header checks
 * look at what earlier lines left there. Host and port parsing is shared by the target and the
 * Host header.
 */
#include "proto/http_request.h"

#include <algorithm>
#include <charconv>

namespace clash::proto {
namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s)
{
    // The empty check matters because all_of is true for an empty range; without it a header line
    // starting with a colon would pass.
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Compares whole list elements, not substrings. For "gzip, chunked" the first pass tests "gzip",
// the second tests " chunked" with its blank trimmed and matches; "xchunked" would not.
bool containsToken(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (equalsIgnoreCase(trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Builds a fresh result, so a head that was partly filled before the error does not reach the
// caller.
HttpRequestParse invalid(int status, std::string reason)
{
    HttpRequestParse result;
    result.status = ParseStatus::Invalid;
    result.errorStatus = status;
    result.error = std::move(reason);
    return result;
}

bool parsePort(std::string_view text, uint16_t& port)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as "80x", and ec covers empty text and
    // numbers too large for unsigned. Port 0 is refused, which lets parseTarget use 0 to mean that
    // no port was given.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parseRequestLine(std::string_view line, HttpRequestHead& head)
{
    // Splits at the first and the last space. An additional space therefore lands inside the
    // target, where the check below refuses it; with a single space both positions are equal and
    // the line is refused here.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos)
        return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    head.method = method;
    head.target = target;
    head.versionMinor = version.back() - '0';
    // HTTP/1.1 connections persist by default and 1.0 ones do not. This must be set before the
    // headers are applied, so that a Connection header can override it.
    head.keepAlive = head.versionMinor == 1;
    return true;
}

bool parseTarget(HttpRequestHead& head)
{
    if (head.method == "CONNECT") {
        head.connect = true;
        // A default of 0 makes the port mandatory for a tunnel: "example.com" alone keeps port 0
        // and is refused.
        auto authority = parseAuthority(head.target, 0);
        if (!authority || authority->port == 0)
            return false;
        head.destination = *authority;
        return true;
    }
    std::string_view target = head.target;
    constexpr std::string_view scheme = "http://";
    if (target.size() <= scheme.size() ||
        !equalsIgnoreCase(target.substr(0, scheme.size()), scheme))
        return false;
    target.remove_prefix(scheme.size());
    // The authority ends at the first of these characters, so the search for '@' below cannot be
    // misled by one in the path or query.
    const size_t pathStart = target.find_first_of("/?#");
    std::string_view authority = target.substr(0, pathStart);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1); // user information is never forwarded
    auto destination = parseAuthority(authority, 80);
    if (!destination)
        return false;
    head.destination = *destination;
    std::string_view path =
        pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
    path = path.substr(0, path.find('#'));
    head.originForm = path.empty() || path.front() != '/' ? "/" + std::string(path) : path;
    return true;
}

// Two Host or Content-Length lines, or a Host with anything after its
// address, may be read differently by the next hop: refused, never guessed.
bool applyHeader(HttpRequestHead& head, const HttpHeader& header)
{
    if (equalsIgnoreCase(header.name, "Host")) {
        // The header is stored only after this function accepts it, so finding a Host here means
        // an earlier line had one.
        if (head.header("Host") || !isValidHost(header.value))
            return false;
    } else if (equalsIgnoreCase(header.name, "Content-Length")) {
        uint64_t length = 0;
        const auto* begin = header.value.data();
        const auto [end, ec] = std::from_chars(begin, begin + header.value.size(), length);
        // The whole value must be one decimal number, so an empty value or a list such as "5, 5"
        // fails. A second line is refused even if it repeats the same length.
        if (ec != std::errc() || end != begin + header.value.size() || head.contentLength)
            return false;
        head.contentLength = length;
    } else if (equalsIgnoreCase(header.name, "Transfer-Encoding")) {
        head.chunked = head.chunked || containsToken(header.value, "chunked");
    } else if (equalsIgnoreCase(header.name, "Connection") ||
               equalsIgnoreCase(header.name, "Proxy-Connection")) {
        // When one line holds both tokens, close wins.
        if (containsToken(header.value, "close"))
            head.keepAlive = false;
        else if (containsToken(header.value, "keep-alive"))
            head.keepAlive = true;
        head.upgrade = head.upgrade || containsToken(header.value, "upgrade");
    }
    return true;
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only, so the result does not depend on the locale. Sizes are compared
    // first, which keeps std::equal from reading past the end of b.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

const std::string* HttpRequestHead::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (equalsIgnoreCase(h.name, name))
            return &h.value;
    return nullptr;
}

// Brackets are removed from the host: "[::1]:443" gives host "::1" and port 443. Without brackets
// the last colon separates the port, and another colon in front of it marks an ambiguous address,
// so "::1" is refused. An absent port leaves defaultPort in place.
std::optional<TargetAddress> parseAuthority(std::string_view authority, uint16_t defaultPort)
{
    TargetAddress result;
    result.port = defaultPort;
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt; // a bare IPv6 literal needs brackets
    }
    if (host.empty() || host.size() > 255)
        return std::nullopt;
    // Blanks, control characters, '/' and '@' cannot belong to a host; refusing them here also
    // keeps a Host value from carrying a path or user information.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == 0x7f)
            return std::nullopt;
    if (!port.empty() && !parsePort(port, result.port))
        return std::nullopt;
    // A colon with nothing after it, as in "example.com:", is an error and does not fall back to
    // defaultPort.
    if (port.empty() && authority.ends_with(':'))
        return std::nullopt;
    result.host = host;
    return result;
}

bool isValidHost(std::string_view value)
{
    return value.empty() || parseAuthority(value, 80).has_value();
}

HttpRequestParse parseHttpRequestHead(std::string_view bytes)
{
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxHttpHead)
            return invalid(431, "request head too large");
        // Refuse at once what cannot become a method, e.g. SOCKS bytes on an HTTP port.
        const std::string_view method = bytes.substr(0, bytes.find(' '));
        if (!std::all_of(method.begin(), method.end(), isTokenChar))
            return invalid(400, "malformed request line");
        return {};
    }
    // The end of the head may arrive together with many other bytes, so the limit is checked again
    // on the head's own length, blank line included.
    if (end + 4 > kMaxHttpHead)
        return invalid(431, "request head too large");
    HttpRequestParse result;
    HttpRequestHead& head = result.head;
    // Keeps the CRLF of the last line but not the blank line. Each remaining line thus ends with
    // CRLF, the searches below always succeed, and the loop ends when rest is empty.
    std::string_view rest = bytes.substr(0, end + 2);
    const size_t lineEnd = rest.find("\r\n");
    if (!parseRequestLine(rest.substr(0, lineEnd), head))
        return invalid(400, "malformed request line");
    rest.remove_prefix(lineEnd + 2);
    while (!rest.empty()) {
        const size_t eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 2);
        const size_t colon = line.find(':');
        // The name is not trimmed, so "Host : a" fails on its blank, as does a folded line that
        // starts with one.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return invalid(400, "malformed header line");
        if (head.headers.size() == kMaxHttpHeaders)
            return invalid(431, "too many header lines");
        HttpHeader header{std::string(line.substr(0, colon)),
                          std::string(trim(line.substr(colon + 1)))};
        // Lines are split at CRLF pairs, so a lone CR or LF can still sit inside a value. Passed
        // on by encodeForwardedHead, it could look like a line end to the next hop.
        if (header.value.find_first_of("\r\n", 0) != std::string::npos ||
            !applyHeader(head, header))
            return invalid(400, "invalid header " + header.name);
        head.headers.push_back(std::move(header));
    }
    // Checked after the loop because the two headers may come in either order. Both together would
    // give the body two different ends.
    if (head.chunked && head.contentLength)
        return invalid(400, "both Content-Length and chunked Transfer-Encoding");
    if (!parseTarget(head))
        return invalid(400, "not a proxy request target: " + head.target);
    result.status = ParseStatus::Complete;
    result.consumed = end + 4;
    return result;
}

// Needs a head whose originForm was set, which parseTarget does not do for CONNECT. The request
// line says HTTP/1.1 even for a 1.0 client. Content-Length and Transfer-Encoding pass through, so
// the body keeps its framing.
std::string encodeForwardedHead(const HttpRequestHead& head)
{
    std::string out = head.method + " " + head.originForm + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& h : head.headers) {
        const bool hop = equalsIgnoreCase(h.name, "Connection") ||
                         equalsIgnoreCase(h.name, "Proxy-Connection") ||
                         equalsIgnoreCase(h.name, "Keep-Alive") ||
                         equalsIgnoreCase(h.name, "Proxy-Authorization") ||
                         equalsIgnoreCase(h.name, "Proxy-Authenticate");
        if (hop)
            continue;
        hasHost = hasHost || equalsIgnoreCase(h.name, "Host");
        out += h.name + ": " + h.value + "\r\n";
    }
    // HTTP/1.1 requires a Host line, which a 1.0 client may have left out.
    if (!hasHost) {
        const bool defaultPort = head.destination.port == 80;
        out +=
            "Host: " + (defaultPort ? head.destination.host : toString(head.destination)) + "\r\n";
    }
    out += head.upgrade ? "Connection: upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

} // namespace clash::proto
