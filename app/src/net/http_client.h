#pragma once

#include "net/http_cancel_token.h"
#include "net/http_error.h"
#include "net/http_response.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

class QNetworkAccessManager;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
using HttpQuery = QList<std::pair<QString, QString>>;

struct HttpClientOptions
{
    // Prefixed by plain text concatenation to every address that has no
    // scheme of its own ("https://api.example" + "/v1/x"); empty = none.
    QString baseUrl;
    // Sent with every request; a request's own header of the same name wins.
    HttpHeaders headers;
    // In milliseconds; 0 = no limit. See ReplyTimeouts for the phases.
    int connectTimeoutMs = 0;
    int sendTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    // The whole exchange, from dispatch to the last byte, in milliseconds;
    // 0 = none. Unlike the phase limits it never restarts, so a server that
    // trickles its answer cannot hold a request for ever. Expiry fails with
    // the time-out kind of the phase it cut short.
    int deadlineMs = 0;
    // The most bytes an answer's body may hold; 0 = no limit. A longer one is
    // cut off as soon as it shows (announced or received) and fails as
    // BadResponse without a response (HttpError::sizeLimit()).
    qint64 maxBodyBytes = 0;
};

struct HttpRequestOptions
{
    HttpHeaders headers;
    // Appended to the address's own query, every name and value percent-encoded.
    HttpQuery query;
    HttpCancelToken cancel;
};

// The client's HTTP access: one QNetworkAccessManager with the options above.
// Every operation completes with the response for a status in 200-299 and
// raises HttpError otherwise. Requests never use a proxy: the client sets the
// system proxy to itself, and its own traffic must not loop through it.
// TLS certificates are always verified.
//
// A request keeps the manager alive until it ends, so destroying the client
// while requests run is safe; those requests still complete.
class HttpClient
{
public:
    explicit HttpClient(HttpClientOptions options = {});

    const HttpClientOptions& options() const { return m_options; }

    QCoro::Task<HttpResponse> get(QString url, HttpRequestOptions request = {});
    QCoro::Task<HttpResponse> post(QString url, QByteArray body, HttpRequestOptions request = {});
    QCoro::Task<HttpResponse> postJson(QString url, nlohmann::ordered_json body,
                                       HttpRequestOptions request = {});
    QCoro::Task<HttpResponse> put(QString url, QByteArray body, HttpRequestOptions request = {});
    QCoro::Task<HttpResponse> putJson(QString url, nlohmann::ordered_json body,
                                      HttpRequestOptions request = {});
    QCoro::Task<HttpResponse> deleteResource(QString url, HttpRequestOptions request = {});

    // Any method; the others are shorthands for it.
    QCoro::Task<HttpResponse> send(QByteArray method, QString url, QByteArray body,
                                   HttpRequestOptions request);

private:
    HttpClientOptions m_options;
    std::shared_ptr<QNetworkAccessManager> m_manager;
};
