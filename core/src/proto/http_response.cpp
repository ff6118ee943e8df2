/*
 * Reads the head of an HTTP/1.x response straight from the caller's bytes. One function waits for
 * the blank line and extracts the status code and the head's length; the other looks up a single
 * header on demand and returns a view into the same buffer, which must outlive it.
 */
#include "proto/http_response.h"

#include "proto/http_request.h"

namespace clash::proto {

HttpResponseParse parseHttpResponseHead(std::string_view bytes)
{
    HttpResponseParse result;
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxHttpHead)
            result.status = ParseStatus::Invalid;
        return result;
    }
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    // "HTTP/1.x" SP 3DIGIT, the reason phrase is optional
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' ')) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    int code = 0;
    // The status code sits at offsets 9 to 11, after "HTTP/1.x" and a space; "200" builds up as 2,
    // 20, 200.
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            result.status = ParseStatus::Invalid;
            return result;
        }
        code = code * 10 + (line[i] - '0');
    }
    result.status = ParseStatus::Complete;
    result.statusCode = code;
    result.consumed = end + 4;
    return result;
}

std::optional<std::string_view> responseHeader(std::string_view head, std::string_view name)
{
    // Starting at the first CRLF skips the status line. The search does not stop at the blank
    // line, so head should end there, or body lines would be matched too.
    size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size()) {
        const size_t start = line + 2;
        const size_t end = head.find("\r\n", start);
        std::string_view field = head.substr(start, end - start);
        line = end;
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || !equalsIgnoreCase(field.substr(0, colon), name))
            continue;
        field.remove_prefix(colon + 1);
        const size_t first = field.find_first_not_of(" \t");
        // A header that is present but blank gives an empty view, distinct from nullopt.
        if (first == std::string_view::npos)
            return std::string_view();
        return field.substr(first, field.find_last_not_of(" \t") - first + 1);
    }
    return std::nullopt;
}

} // namespace clash::proto
