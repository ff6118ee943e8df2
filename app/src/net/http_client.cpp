/*
 * Turns a call and the client's options into one HttpExchange and hands it to runExchange(). The
 * shorthands all end in send(), the JSON ones by way of post() and put(). None of these methods is
 * itself a coroutine: address, headers and limits are put together during the call, and the
 * returned task no longer needs the client.
 */
#include "net/http_client.h"

#include "net/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <algorithm>

namespace {

const QByteArray kJsonType = QByteArrayLiteral("application/json");
// Qt would otherwise label any body as a form and warn about it.
const QByteArray kBytesType = QByteArrayLiteral("application/octet-stream");

QUrl resolveUrl(const QString& baseUrl, const QString& url, const HttpQuery& query)
{
    const bool hasScheme = url.startsWith(u"http://", Qt::CaseInsensitive) ||
                           url.startsWith(u"https://", Qt::CaseInsensitive);
    QUrl resolved(hasScheme ? url : baseUrl + url);
    if (query.isEmpty())
        return resolved;
    // Built by hand: QUrlQuery leaves '+' and other delimiters unencoded,
    // which servers read as a space.
    QByteArray encoded = resolved.query(QUrl::FullyEncoded).toUtf8();
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    // The text is plain ASCII and already encoded, so Latin-1 loses nothing and strict mode need
    // not repair it.
    resolved.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return resolved;
}

bool hasHeader(const HttpHeaders& headers, QByteArrayView name)
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& h) {
        return name.compare(h.first, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// A running exchange shares the manager and may be its last holder, so deletion is left to the
// event loop rather than done in the middle of a callback.
HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)),
      m_manager(new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); })
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<HttpResponse> HttpClient::get(QString url, HttpRequestOptions request)
{
    return send(QByteArrayLiteral("GET"), std::move(url), {}, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(QString url, QByteArray body, HttpRequestOptions request)
{
    return send(QByteArrayLiteral("POST"), std::move(url), std::move(body), std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::postJson(QString url, nlohmann::ordered_json body,
                                               HttpRequestOptions request)
{
    if (!hasHeader(request.headers, "Content-Type"))
        request.headers.append({QByteArrayLiteral("Content-Type"), kJsonType});
    // dump() throws on text that is not valid UTF-8. That happens during the call, before there is
    // a task to await, and is not an HttpError.
    return post(std::move(url), QByteArray::fromStdString(body.dump()), std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::put(QString url, QByteArray body, HttpRequestOptions request)
{
    return send(QByteArrayLiteral("PUT"), std::move(url), std::move(body), std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::putJson(QString url, nlohmann::ordered_json body,
                                              HttpRequestOptions request)
{
    // A caller's own type stays, whatever the case of its name.
    if (!hasHeader(request.headers, "Content-Type"))
        request.headers.append({QByteArrayLiteral("Content-Type"), kJsonType});
    return put(std::move(url), QByteArray::fromStdString(body.dump()), std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::deleteResource(QString url, HttpRequestOptions request)
{
    return send(QByteArrayLiteral("DELETE"), std::move(url), {}, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QString url, QByteArray body,
                                           HttpRequestOptions request)
{
    QNetworkRequest qrequest(resolveUrl(m_options.baseUrl, url, request.query));
    // The time-out phases follow HTTP/1.1 connection signals.
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Client headers that the request overrides are skipped. Within one list a repeated name keeps
    // its last value, because setRawHeader() replaces.
    for (const auto& [name, value] : m_options.headers) {
        if (!hasHeader(request.headers, name))
            qrequest.setRawHeader(name, value);
    }
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(name, value);
    // Looks at the merged request, so a type from either list counts; an empty body gets no label.
    if (!body.isEmpty() && !qrequest.hasRawHeader("Content-Type"))
        qrequest.setRawHeader("Content-Type", kBytesType);

    // The four limits go by position: connect, send, receive, deadline. All are plain integers, so
    // a swap would still compile. The cancel state is shared with the caller's copy of the token.
    HttpExchange exchange{m_manager,
                          std::move(qrequest),
                          std::move(method),
                          std::move(body),
                          {m_options.connectTimeoutMs, m_options.sendTimeoutMs,
                           m_options.receiveTimeoutMs, m_options.deadlineMs},
                          m_options.maxBodyBytes,
                          request.cancel.state()};
    return runExchange(std::move(exchange));
}
