#pragma once

#include "net/http_cancel_token.h"
#include "net/http_response.h"
#include "net/reply_timeouts.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <memory>

class QNetworkAccessManager;

// Everything one request needs, held by value so the running coroutine
// depends on nothing outside its own frame.
struct HttpExchange
{
    std::shared_ptr<QNetworkAccessManager> manager;
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    ReplyTimeouts::Limits limits;
    qint64 maxBodyBytes = 0;
    std::shared_ptr<detail::CancelState> cancel;
};

// Sends the request, waits for the end and turns the outcome into a
// response or an HttpError.
QCoro::Task<HttpResponse> runExchange(HttpExchange exchange);
