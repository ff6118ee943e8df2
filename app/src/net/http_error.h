#pragma once

#include "net/http_response.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

// The one error HttpClient raises: for every status outside 200-299 and for
// every failure. Each carries exactly one kind; only BadResponse has a
// response. Messages name the address with its secrets redacted, so callers
// may log them as they are.
class HttpError : public std::exception
{
public:
    enum class Kind {
        ConnectTimeout, // the connection was not established in time
        SendTimeout,    // the request could not be sent in time
        ReceiveTimeout, // the answer did not arrive (or stalled) in time
        BadResponse,    // an error status, or an answer over the size limit
        Cancelled,      // the caller's cancel token fired
        ConnectionError // no answer at all: refused, unreachable, name, TLS
    };

    HttpError(Kind kind, QString message);
    explicit HttpError(HttpResponse response);
    // A BadResponse for an answer whose body went over `limit` bytes.
    static HttpError tooLarge(qint64 limit, const QString& where);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    // Set for a BadResponse that carries an error status.
    const std::optional<HttpResponse>& response() const { return m_response; }
    // Set for a BadResponse whose body went over the limit: that limit in bytes.
    std::optional<qint64> sizeLimit() const { return m_sizeLimit; }

    const char* what() const noexcept override { return m_what.c_str(); }

    static QString kindName(Kind kind);

private:
    Kind m_kind;
    QString m_message;
    std::optional<HttpResponse> m_response;
    std::optional<qint64> m_sizeLimit;
    std::string m_what;
};
