/*
 * Builds the error's texts once, at construction, so that what() can hand out a stored string
 * without allocating or throwing. The response constructor and tooLarge() both go through the
 * first constructor.
 */
#include "net/http_error.h"

#include "log/redact.h"

// Reads m_message, not the emptied parameter; this relies on m_message being declared before
// m_what.
HttpError::HttpError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)),
      m_what((kindName(kind) + QStringLiteral(": ") + m_message).toStdString())
{}

HttpError::HttpError(HttpResponse response)
    : HttpError(
          Kind::BadResponse,
          QStringLiteral("status %1 from %2").arg(response.statusCode).arg(redactUrl(response.url)))
{
    // Moved only now, after the message has read the status and address from it.
    m_response = std::move(response);
}

HttpError HttpError::tooLarge(qint64 limit, const QString& where)
{
    // A limit of 4194304 bytes reads as "4 MiB", 1572864 as "1.5 MiB".
    HttpError error(Kind::BadResponse,
                    QStringLiteral("the answer is larger than %1 MiB: %2")
                        .arg(QString::number(double(limit) / (1024 * 1024), 'g', 4), where));
    error.m_sizeLimit = limit;
    return error;
}

QString HttpError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::ConnectTimeout:
        return QStringLiteral("connect time-out");
    case Kind::SendTimeout:
        return QStringLiteral("send time-out");
    case Kind::ReceiveTimeout:
        return QStringLiteral("receive time-out");
    case Kind::BadResponse:
        return QStringLiteral("bad response");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::ConnectionError:
        return QStringLiteral("connection error");
    }
    return QStringLiteral("unknown");
}
