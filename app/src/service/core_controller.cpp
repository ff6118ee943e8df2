/*
 * Loads profiles into the core over HTTP on the loopback address. The constructor builds one
 * client whose default headers carry the process's secret, so putConfigs only has to add the
 * query, the profile path and a deadline. An HttpError, with or without an answer inside it, ends
 * up as fields of the returned Outcome.
 */
#include "service/core_controller.h"

#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <nlohmann/json.hpp>

namespace {

QString makeSecret()
{
    // Eight 32-bit words give 256 random bits, written as 64 hex digits, which fit a header as
    // Latin-1 unchanged.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

// The "message" of the core's JSON answer, else the body as text.
QString messageOf(const QByteArray& body)
{
    // With exceptions turned off, bad JSON gives a discarded value; is_object() is false for it,
    // so the raw body is used.
    const auto json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_object() && json.contains("message") && json["message"].is_string())
        return QString::fromStdString(json["message"].get<std::string>());
    return QString::fromUtf8(body.left(200));
}

} // namespace

const QString& CoreController::secret()
{
    static const QString value = makeSecret();
    return value;
}

CoreController::CoreController(quint16 port) : m_port(port)
{
    HttpClientOptions options;
    options.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    options.headers = {{QByteArrayLiteral("Authorization"), "Bearer " + secret().toLatin1()}};
    options.connectTimeoutMs = kConnectTimeoutMs;
    m_client = std::make_unique<HttpClient>(options);
}

QCoro::Task<CoreController::Outcome> CoreController::putConfigs(QString profilePath)
{
    Outcome outcome;
    HttpRequestOptions request;
    request.query = {{QStringLiteral("force"), QStringLiteral("false")}};
    // The whole exchange has a deadline, however the core trickles its answer.
    QTimer deadline;
    deadline.setSingleShot(true);
    // The timer's lambda holds a token taken from the request sent below; when it fires, the wait
    // ends as Kind::Cancelled.
    const HttpCancelToken cancel = request.cancel;
    QObject::connect(&deadline, &QTimer::timeout, [cancel] { cancel.cancel(); });
    deadline.start(kRequestTimeoutMs);
    const nlohmann::ordered_json body = {{"path", profilePath.toStdString()}};
    try {
        QCoro::Task<HttpResponse> put =
            m_client->putJson(QStringLiteral("/configs"), body, request);
        const HttpResponse response = co_await put;
        outcome.status = response.statusCode;
        outcome.applied = response.statusCode == 204;
        if (!outcome.applied)
            outcome.reason = QStringLiteral("the core answered %1").arg(response.statusCode);
    } catch (const HttpError& e) {
        // Keeping the answered status lets notTaken() tell a 503 from a refused profile. Without
        // an answer, status stays 0.
        if (e.response()) {
            outcome.status = e.response()->statusCode;
            outcome.reason = messageOf(e.response()->body);
        } else if (e.kind() == HttpError::Kind::Cancelled) {
            outcome.reason =
                QStringLiteral("the core did not answer within %1 s").arg(kRequestTimeoutMs / 1000);
        } else {
            outcome.reason = e.message();
        }
    }
    co_return outcome;
}
