/*
 * Runs one HTTP request as a coroutine: it picks the manager call for the method, ties the
 * time-outs, the size cap and the cancel signal to the reply, waits for the end and then decides
 * what that end means. The watchers and the cancel signal all stop a reply by aborting it, so its
 * own error code cannot tell them apart. The verdict therefore reads the watchers' flags first and
 * the reply's status and error afterwards.
 */
#include "net/http_exchange.h"

#include "log/redact.h"
#include "net/http_error.h"
#include "net/reply_size_cap.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcHttp, "corvel.http_exchange")

namespace {

// The coroutine may resume from inside the reply's finished signal, where deleting the sender
// outright would pull it from under Qt; deleteLater() waits for the event loop.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

ReplyPtr dispatch(QNetworkAccessManager& manager, const HttpExchange& exchange)
{
    const QNetworkRequest& request = exchange.request;
    const QByteArray& method = exchange.method;
    // The method is compared case-sensitively. A GET or DELETE that has a body falls through to
    // sendCustomRequest(), because the calls used for them here pass none.
    if (method == "GET" && exchange.body.isEmpty())
        return ReplyPtr(manager.get(request));
    if (method == "POST")
        return ReplyPtr(manager.post(request, exchange.body));
    if (method == "PUT")
        return ReplyPtr(manager.put(request, exchange.body));
    if (method == "DELETE" && exchange.body.isEmpty())
        return ReplyPtr(manager.deleteResource(request));
    return ReplyPtr(manager.sendCustomRequest(request, method, exchange.body));
}

HttpResponse responseOf(QNetworkReply& reply)
{
    HttpResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply.rawHeaderPairs();
    // Drains the reply, so a second call on the same reply would find an empty body.
    response.body = reply.readAll();
    response.url = reply.url();
    return response;
}

// Qt's error texts quote the address verbatim, query and all; keep only the
// redacted form.
QString describeFailure(const QNetworkReply& reply, const QUrl& requested)
{
    QString detail = reply.errorString();
    // After a redirect the reply's address differs from the requested one, and the text may hold
    // either spelling.
    for (const QUrl& url : {requested, reply.url()}) {
        for (const auto form : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
            const QString text = url.toString(form);
            if (!text.isEmpty())
                detail.replace(text, QStringLiteral("<address>"));
        }
    }
    return QStringLiteral("%1: %2").arg(redactUrl(requested), detail);
}

HttpResponse conclude(QNetworkReply& reply, const ReplyTimeouts& timeouts,
                      const ReplySizeCap& sizeCap, const detail::CancelState& cancel,
                      const QUrl& requested)
{
    // Must come before the cancel and status checks: an abort by the cap can follow a 200 whose
    // body is incomplete.
    if (sizeCap.exceeded())
        throw HttpError::tooLarge(sizeCap.limit(), redactUrl(requested));
    if (const auto kind = timeouts.expired()) {
        const QString what = timeouts.deadlinePassed() ? QStringLiteral("no complete answer")
                                                       : QStringLiteral("no progress");
        throw HttpError(*kind, QStringLiteral("%1 within %2 ms: %3")
                                   .arg(what)
                                   .arg(timeouts.expiredAfterMs())
                                   .arg(redactUrl(requested)));
    }
    // A cancel that arrives after the reply has finished leaves no such error, so the real outcome
    // stands.
    if (cancel.isCancelled() && reply.error() == QNetworkReply::OperationCanceledError)
        throw HttpError(HttpError::Kind::Cancelled, redactUrl(requested));

    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // The status is judged before error(), since Qt reports a 404 as a network error as well.
        const int code = status.toInt();
        const bool success = code >= 200 && code <= 299;
        if (!success)
            throw HttpError(responseOf(reply));
        if (reply.error() == QNetworkReply::NoError)
            return responseOf(reply);
    }
    // No status at all, or a success whose body was cut off.
    throw HttpError(HttpError::Kind::ConnectionError, describeFailure(reply, requested));
}

} // namespace

QCoro::Task<HttpResponse> runExchange(HttpExchange exchange)
{
    const QUrl requested = exchange.request.url();
    // A cancel signalled before the connection below exists would otherwise go unnoticed.
    if (exchange.cancel->isCancelled())
        throw HttpError(HttpError::Kind::Cancelled, redactUrl(requested));

    ReplyPtr reply = dispatch(*exchange.manager, exchange);
    QNetworkReply* raw = reply.get();
    ReplyTimeouts timeouts(raw, exchange.limits, !exchange.body.isEmpty());
    const ReplySizeCap sizeCap(raw, exchange.maxBodyBytes);
    QObject::connect(exchange.cancel.get(), &detail::CancelState::cancelled, raw,
                     [raw] { raw->abort(); });

    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished()) {
        auto finished = qCoro(raw, &QNetworkReply::finished);
        co_await finished;
    }
    qCDebug(lcHttp).noquote() << exchange.method << redactUrl(requested) << "->"
                              << raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                              << raw->error();
    co_return conclude(*raw, timeouts, sizeCap, *exchange.cancel, requested);
}
