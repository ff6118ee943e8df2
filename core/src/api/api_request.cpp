/*
 * Turns the raw head of a control interface request into a method, decoded path segments, query
 * values, headers and a body length. Parsing waits for the blank line that ends the head, then
 * takes the request line, the headers and finally the checks that need all headers together. Any
 * failed step discards the partial request and answers Invalid. The body itself is not read here:
 * the caller gets its length and the offset where the head ends.
 */
#include "api/api_request.h"

#include <algorithm>
#include <charconv>

namespace clash::api {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Starts from a fresh result, so nothing parsed before the failure reaches the caller.
ApiRequestParse invalid()
{
    ApiRequestParse result;
    result.status = proto::ParseStatus::Invalid;
    return result;
}

// Splits before decoding, so an encoded slash stays inside its segment: "/proxies/a%2Fb" gives
// "proxies" and "a/b". Empty segments are dropped, which makes "/proxies/" equal to "/proxies".
bool splitTarget(std::string_view target, ApiRequest& request)
{
    if (target.empty() || target.front() != '/')
        return false;
    const size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    while (!path.empty()) {
        // path starts with a slash on each turn: the first was checked above, and the step at the
        // end of the loop keeps the next one.
        path.remove_prefix(1);
        const size_t slash = path.find('/');
        const auto segment = percentDecode(path.substr(0, slash));
        if (!segment)
            return false;
        if (!segment->empty())
            request.segments.push_back(*segment);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        const auto key = percentDecode(pair.substr(0, eq), true);
        // A key without "=" gets an empty value, the same as "key=".
        const auto value =
            percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
        if (!key || !value)
            return false;
        request.query.emplace(*key, *value);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return true;
}

} // namespace

// Returns the first match, or null when the header is absent. The pointer leads into headers and
// is valid only while that list is unchanged.
const std::string* ApiRequest::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (proto::equalsIgnoreCase(h.name, name))
            return &h.value;
    return nullptr;
}

// A missing key and an empty value look the same to the caller.
std::string ApiRequest::queryValue(const std::string& key) const
{
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A". plusIsSpace is set for query text
// only; in a path a plus stays a plus.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must be there: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

ApiRequestParse parseApiRequestHead(std::string_view bytes)
{
    const size_t end = bytes.find("\r\n\r\n");
    // Without a blank line the head may still be arriving, until kMaxHttpHead bytes are reached.
    if (end == std::string_view::npos)
        return bytes.size() >= proto::kMaxHttpHead ? invalid() : ApiRequestParse{};
    ApiRequestParse result;
    ApiRequest& request = result.request;
    // Keeps the line break of the last header, so each line, the last included, ends in one and
    // the loop below finishes exactly at empty.
    std::string_view rest = bytes.substr(0, end + 2);
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    rest.remove_prefix(line.size() + 2);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp1 == sp2)
        return invalid();
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return invalid();
    request.method = line.substr(0, sp1);
    request.keepAlive = version == "HTTP/1.1";
    if (!splitTarget(line.substr(sp1 + 1, sp2 - sp1 - 1), request))
        return invalid();
    while (!rest.empty()) {
        const std::string_view header = rest.substr(0, rest.find("\r\n"));
        rest.remove_prefix(header.size() + 2);
        const size_t colon = header.find(':');
        // Blanks before the colon are refused, which covers "Host : x" as well as continuation
        // lines that begin with a blank.
        if (colon == std::string_view::npos || colon == 0 || header.find_first_of(" \t") < colon ||
            request.headers.size() >= proto::kMaxHttpHeaders)
            return invalid();
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        request.headers.push_back({std::string(header.substr(0, colon)), std::string(value)});
    }
    // Two Host or Content-Length lines could be read differently by whoever
    // checks and whoever answers: refused, as is a Host with more after it.
    const auto count = [&](std::string_view name) {
        return std::count_if(request.headers.begin(), request.headers.end(),
                             [&](const auto& h) { return proto::equalsIgnoreCase(h.name, name); });
    };
    if (count("Host") > 1 || count("Content-Length") > 1)
        return invalid();
    if (const auto* host = request.header("Host"); host && !proto::isValidHost(*host))
        return invalid();
    if (const auto* length = request.header("Content-Length")) {
        const auto [ptr, ec] =
            std::from_chars(length->data(), length->data() + length->size(), request.bodyLength);
        // The number must fill the whole value: "12abc" stops early, and an empty or overflowing
        // one sets ec.
        if (ec != std::errc() || ptr != length->data() + length->size() ||
            request.bodyLength > kMaxApiBody)
            return invalid();
    }
    if (request.header("Transfer-Encoding"))
        return invalid(); // dashboards send plain bodies
    // Can only switch keepAlive off; an HTTP/1.0 request stays without it whatever this header
    // says.
    if (const auto* connection = request.header("Connection"))
        request.keepAlive = request.keepAlive && !proto::equalsIgnoreCase(*connection, "close");
    result.status = proto::ParseStatus::Complete;
    // Counts the blank line too: for "GET / HTTP/1.1" without headers end is 14 and consumed 18,
    // where a body would start.
    result.consumed = end + 4;
    return result;
}

} // namespace clash::api
