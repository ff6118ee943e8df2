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
        BadResponse,    // the server answered with an error status
        Cancelled,      // the caller's cancel token fired
        ConnectionError // no answer at all: refused, unreachable, name, TLS
    };

    HttpError(Kind kind, QString message);
    explicit HttpError(HttpResponse response);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    // Set only for BadResponse.
    const std::optional<HttpResponse>& response() const { return m_response; }

    const char* what() const noexcept override { return m_what.c_str(); }

    static QString kindName(Kind kind);

private:
    Kind m_kind;
    QString m_message;
    std::optional<HttpResponse> m_response;
    std::string m_what;
};
