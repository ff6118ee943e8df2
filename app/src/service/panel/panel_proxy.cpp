/*
 * Talks to the provider's panel over HTTP: logs in, registers, and fetches the user's data,
 * subscription and plans. Each call first gets a full address from getFullUrl, then sends through
 * exchange, which may try one other address when the first cannot be reached. The answer is then
 * unpacked from the panel's "data" envelope into a typed result. The calls share one HTTP client,
 * and failures become a LoginResult, a text to show or nullopt, except that a failed address
 * lookup is raised to the caller.
 */
#include "service/panel/panel_proxy.h"

#include "constant/constant.h"
#include "log/redact.h"
#include "net/download_limits.h"
#include "net/http_client.h"
#include "translation/clash_translation.h"

#include <QLoggingCategory>
#include <memory>

Q_LOGGING_CATEGORY(lcPanelProxy, "corvel.panel_proxy")

namespace {

// The slot is a function of its own so that panelClient() can fill it and
// resetSharedClientForTests() can empty it.
std::unique_ptr<HttpClient>& sharedClientSlot()
{
    static std::unique_ptr<HttpClient> client;
    return client;
}

// One client for every PanelProxy; the panel knows the client by its key.
HttpClient& panelClient()
{
    // A reference to the slot, so the client made here is kept for later calls. The key and the
    // limits are read only at that moment; a later change of the key shows up only after the slot
    // is reset.
    std::unique_ptr<HttpClient>& client = sharedClientSlot();
    if (!client) {
        HttpClientOptions options;
        options.headers = {
            {QByteArrayLiteral("User-Agent"), Constant::settings().clientKey().toUtf8()}};
        options.connectTimeoutMs = 8000;
        options.sendTimeoutMs = 15000;
        options.receiveTimeoutMs = 15000;
        DownloadLimits::kPanelJson.applyTo(options);
        client = std::make_unique<HttpClient>(std::move(options));
    }
    return *client;
}

// The token goes into the header as it is, with no "Bearer" in front, unlike the requests to the
// core.
HttpRequestOptions authorized(const QString& token)
{
    HttpRequestOptions request;
    request.headers = {{QByteArrayLiteral("Authorization"), token.toUtf8()}};
    return request;
}

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString fromJsonText(const nlohmann::ordered_json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The body for a log line, with every secret member hidden.
QString loggableBody(const HttpResponse& response)
{
    return redactJsonMembers(std::string_view(response.body.constData(), response.body.size()));
}

// Headers for a log line; session cookies are secrets.
QString loggableHeaders(const HttpResponse& response)
{
    QStringList lines;
    for (const auto& [name, value] : response.headers) {
        // HTTP header names are case-insensitive, so "set-cookie" has to be hidden as well.
        const bool secret = name.compare("Set-Cookie", Qt::CaseInsensitive) == 0;
        lines << QString::fromLatin1(name) + QStringLiteral(": ") +
                     (secret ? QStringLiteral("***") : QString::fromLatin1(value));
    }
    return lines.join(QStringLiteral("; "));
}

// Requests are described without their bodies: those carry the password.
QString describeRequest(const char* method, const QString& url)
{
    return QLatin1String(method) + u' ' + redactUrl(url) + QStringLiteral(" (application/json)");
}

// The panel's "message" of an error answer: none for an answer without a
// body or without the member; raises when the body cannot be read for it.
std::optional<QString> panelMessage(const HttpResponse& response)
{
    // Checked before parsing, because an empty body is not valid JSON and would otherwise end in
    // the error raised below.
    if (response.body.trimmed().isEmpty())
        return std::nullopt;
    const nlohmann::ordered_json body = response.json();
    if (body.is_null())
        return std::nullopt;
    // An HTML page also ends here: its parse result is discarded, which is neither null nor an
    // object. Callers catch this error and report server trouble.
    if (!body.is_object())
        throw PanelResponseError("error answer is not a JSON object");
    const auto it = body.find("message");
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw PanelResponseError("\"message\" of the error answer is not a text");
    return fromJsonText(*it);
}

// A body that is there but is not JSON: an HTML error page of the panel's
// web server or of something between it and the client.
bool isForeignBody(const HttpResponse& response)
{
    // The blank check comes first so that an empty answer does not count as foreign.
    return !response.body.trimmed().isEmpty() && response.json().is_discarded();
}

LoginResult serverTrouble()
{
    return LoginResult::failure(PanelProxy::serverTroubleText(), LoginErrorType::serverError);
}

// Sorts a failed login in two stages: when the panel answered, its status decides; otherwise the
// kind of transport error does. A 5xx is settled before the body is looked at, so its message is
// never shown.
LoginResult loginFailureFor(const HttpError& error)
{
    if (const auto& response = error.response()) {
        const int status = response->statusCode;
        if (status >= 500)
            return serverTrouble();
        std::optional<QString> message;
        // An unreadable body means the answer probably did not come from the panel itself. A 401
        // with an HTML page is therefore reported as server trouble and not as a wrong password.
        try {
            message = panelMessage(*response);
        } catch (const PanelResponseError&) {
            return serverTrouble();
        }
        // The panel's own message wins; the built-in text is used only when the answer has none.
        if (status == 401)
            return LoginResult::failure(
                message.value_or(QStringLiteral("用户名或密码错误，请检查后重试")),
                LoginErrorType::invalidCredentials);
        if (status == 403)
            return LoginResult::failure(
                message.value_or(QStringLiteral("账户已被禁用，请联系客服")),
                LoginErrorType::accountDisabled);
        return LoginResult::failure(message.value_or(QStringLiteral("登录失败，请稍后重试")),
                                    LoginErrorType::unknown);
    }
    // No answer arrived, so only the kind of failure is left to go by.
    switch (error.kind()) {
    case HttpError::Kind::ConnectTimeout:
    case HttpError::Kind::SendTimeout:
    case HttpError::Kind::ReceiveTimeout:
        return LoginResult::failure(QStringLiteral("请求超时，请检查网络连接"),
                                    LoginErrorType::timeout);
    case HttpError::Kind::ConnectionError:
        return LoginResult::failure(QStringLiteral("网络连接失败，请检查网络设置"),
                                    LoginErrorType::networkError);
    default:
        return LoginResult::failure(QStringLiteral("登录失败，请稍后重试"),
                                    LoginErrorType::unknown);
    }
}

// Whether the address itself failed, so that another one may do better.
bool isUnreachable(const HttpError& error, bool repeatable)
{
    switch (error.kind()) {
    case HttpError::Kind::ConnectTimeout:
    case HttpError::Kind::ConnectionError:
        return true;
    // After these time-outs the panel may already have acted on the request, so another address is
    // tried only if the caller allows a repeat.
    case HttpError::Kind::SendTimeout:
    case HttpError::Kind::ReceiveTimeout:
        return repeatable;
    default:
        return false;
    }
}

// Not a coroutine itself: it returns the client's task for the caller to await. A body makes it a
// POST, no body a GET.
QCoro::Task<HttpResponse> sendTo(QString url, std::optional<nlohmann::ordered_json> body,
                                 HttpRequestOptions options)
{
    if (body)
        return panelClient().postJson(std::move(url), std::move(*body), std::move(options));
    return panelClient().get(std::move(url), std::move(options));
}

// The payload of the panel's envelope, which must be an object here.
nlohmann::ordered_json dataObject(const HttpResponse& response)
{
    // The order of these checks matters: contains() must pass before the const operator[] is used,
    // because that operator has no defined result for a missing key. A body that is not JSON
    // already fails is_object().
    const nlohmann::ordered_json body = response.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        throw PanelResponseError("answer has no \"data\" object");
    return body["data"];
}

QString authDataOf(const HttpResponse& response)
{
    const nlohmann::ordered_json data = dataObject(response);
    const auto it = data.find("auth_data");
    if (it == data.end() || !it->is_string())
        throw PanelResponseError("answer has no \"auth_data\" text");
    return fromJsonText(*it);
}

QList<Plan> plansOf(const HttpResponse& response)
{
    const nlohmann::ordered_json body = response.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_array())
        throw PanelResponseError("answer has no \"data\" list");
    QList<Plan> plans;
    // One element that is not an object rejects the whole list, so a caller never gets part of the
    // plans without knowing it.
    for (const auto& element : body["data"]) {
        if (!element.is_object())
            throw PanelResponseError("a plan is not a JSON object");
        plans.append(Plan::fromJson(element));
    }
    return plans;
}

} // namespace

// Maps endpoint names to paths. A name in m_internalEndpoints gets its base address from the inner
// API lookup, both at first and on rediscovery, so getFullUrl and exchange must agree on this set.
PanelProxy::PanelProxy()
    : m_endpoints{
          {QStringLiteral("login"), QStringLiteral("/api/v1/passport/auth/login")},
          {QStringLiteral("user_info"), QStringLiteral("/api/v1/user/info")},
          {QStringLiteral("get_sub"), QStringLiteral("/api/v1/user/getSubscribe")},
          {QStringLiteral("get_notice"), QStringLiteral("/api/v1/user/notice/fetch")},
          {QStringLiteral("get_config"), QStringLiteral("/api/v1/user/comm/config")},
          {QStringLiteral("get_plans"), QStringLiteral("/api/v1/user/plan/fetch")},
          {QStringLiteral("get_tickets"), QStringLiteral("/api/v1/user/ticket/fetch")},
          {QStringLiteral("get_traffic_log"), QStringLiteral("/api/v1/user/stat/getTrafficLog")},
          {QStringLiteral("get_orders"), QStringLiteral("/api/v1/user/order/fetch")},
          {QStringLiteral("register"), QStringLiteral("/api/v1/passport/auth/register")},
      },
      m_internalEndpoints{QStringLiteral("login"), QStringLiteral("get_sub")}
{}

// Used as a translation key by register_, so changing the words here also means changing the entry
// that translates them.
QString PanelProxy::serverTroubleText()
{
    return QStringLiteral("The provider's server is having trouble, try again later");
}

void PanelProxy::resetSharedClientForTests()
{
    sharedClientSlot().reset();
}

// Joins the base address and the endpoint's path with nothing between them; the paths bring their
// own leading slash.
QCoro::Task<QString> PanelProxy::getFullUrl(QString endpoint) const
{
    // An unknown name gives an empty path and raises no error, so a new endpoint has to be added
    // to the table first.
    const QString path = m_endpoints.value(endpoint);
    const bool internal = m_internalEndpoints.contains(endpoint);
    auto lookup = internal ? Constant::getInnerApiUrl() : Constant::getApiUrl();
    const std::optional<QString> base = co_await lookup;
    qCInfo(lcPanelProxy).noquote()
        << (internal ? QStringLiteral("Using inner_api for endpoint: ")
                     : QStringLiteral("Using normal api for endpoint: ")) +
               endpoint + QStringLiteral(", baseUrl: ") + base.value_or(QStringLiteral("null"));
    // The request methods call this before their try blocks, so this error passes through them to
    // their caller and does not become a failure result.
    if (!base)
        throw PanelAddressError(
            (QStringLiteral("Unable to get API URL for endpoint: ") + endpoint).toStdString());
    co_return *base + path;
}

// Sends once, and a second time only if the address failed and rediscovery finds a base. An
// HttpError that carries a different verdict, such as a refused login, is rethrown at once. The
// url must come from getFullUrl for the same endpoint, since the base is recovered from it.
QCoro::Task<PanelProxy::Answer> PanelProxy::exchange(QString endpoint, QString url,
                                                     std::optional<nlohmann::ordered_json> body,
                                                     HttpRequestOptions options,
                                                     bool repeatable) const
{
    // Each await stands alone: GCC miscompiles a co_await inside an
    // aggregate initialiser that is returned from a try block.
    std::optional<HttpError> failure;
    std::optional<HttpResponse> response;
    try {
        // Body and options are copied here because the second attempt may still need them; that
        // one moves them.
        auto first = sendTo(url, body, options);
        response = co_await first;
    } catch (const HttpError& e) {
        if (!isUnreachable(e, repeatable))
            throw;
        // Kept for after the handler, because C++ does not allow co_await inside a catch block.
        failure = e;
    }
    if (response)
        co_return Answer{std::move(*response), url};
    const QString path = m_endpoints.value(endpoint);
    // Cuts the path off the end to get the base that failed. For user_info the path has 17
    // characters, so the last 17 of the url go and the base remains for rediscovery.
    const QString failedBase = url.chopped(path.size());
    auto lookup = m_internalEndpoints.contains(endpoint)
                      ? Constant::rediscoverInnerApiUrl(failedBase)
                      : Constant::rediscoverApiUrl(failedBase);
    const std::optional<QString> base = co_await lookup;
    // With no other address to try, the caller sees the first error, as if no lookup had taken
    // place.
    if (!base)
        throw *failure;
    const QString retryUrl = *base + path;
    qCInfo(lcPanelProxy).noquote()
        << QStringLiteral("retrying endpoint ") + endpoint + QStringLiteral(" at ") + retryUrl;
    // Outside any try block, so a failure of the second attempt goes straight to the caller and
    // there is no third.
    auto second = sendTo(retryUrl, std::move(body), std::move(options));
    HttpResponse retried = co_await second;
    // The answer names the address that really replied, which may differ from the url the caller
    // passed in.
    co_return Answer{std::move(retried), retryUrl};
}

// After the address lookup, failures derived from std::exception come back as a LoginResult with a
// text and a type.
QCoro::Task<LoginResult> PanelProxy::login(QString email, QString password) const
{
    auto lookup = getFullUrl(QStringLiteral("login"));
    const QString url = co_await lookup;
    try {
        const nlohmann::ordered_json body = {{"email", email.toStdString()},
                                             {"password", password.toStdString()}};
        auto request = exchange(QStringLiteral("login"), url, body, {});
        const Answer answer = co_await request;
        const HttpResponse& response = answer.response;
        // The body carries the token: only the status is logged.
        qCInfo(lcPanelProxy).noquote() << QStringLiteral("login response: %1, url: %2")
                                              .arg(response.statusCode)
                                              .arg(answer.url);
        // Caught here because authDataOf would raise on such a body, and the general handler below
        // would then report an unknown failure instead of server trouble.
        if (response.statusCode == 200 && isForeignBody(response)) {
            qCCritical(lcPanelProxy).noquote()
                << QStringLiteral("login unknown error: the answer is not JSON");
            co_return serverTrouble();
        }
        // If the token is missing, authDataOf raises and the last handler turns that into the
        // general failure after the try block.
        if (response.statusCode == 200)
            co_return LoginResult::success(authDataOf(response));
        co_return LoginResult::failure(QStringLiteral("登录失败，请稍后重试"),
                                       LoginErrorType::unknown);
    } catch (const HttpError& e) {
        // This handler has to stand before the one for std::exception. Handlers are tried in
        // order, and the broader one would lose the status and kind that loginFailureFor needs.
        qCCritical(lcPanelProxy).noquote() << QStringLiteral("login error: ") + errorText(e);
        co_return loginFailureFor(e);
    } catch (const std::exception& e) {
        qCCritical(lcPanelProxy).noquote()
            << QStringLiteral("login unknown error: ") + errorText(e);
    }
    co_return LoginResult::failure(QStringLiteral("登录失败，请稍后重试"), LoginErrorType::unknown);
}

// The result reads the other way round from the getters: nullopt means the account was made, a
// text says why it was not.
QCoro::Task<std::optional<QString>> PanelProxy::register_(QString email, QString password,
                                                          QString inviteCode) const
{
    auto lookup = getFullUrl(QStringLiteral("register"));
    const QString url = co_await lookup;
    const nlohmann::ordered_json body = {{"email", email.toStdString()},
                                         {"password", password.toStdString()},
                                         {"invite_code", inviteCode.toStdString()},
                                         {"email_code", ""}};
    // The fallback text for a failure about which the panel says nothing.
    const QString failed = ClashTranslations::instance().translate(QStringLiteral("注册失败"));
    try {
        // Not repeated after a time-out: the account may exist already.
        auto request = exchange(QStringLiteral("register"), url, body, {}, false);
        const Answer answer = co_await request;
        const HttpResponse& response = answer.response;
        qCInfo(lcPanelProxy).noquote() << QStringLiteral("register response: %1, %2 url: %3")
                                              .arg(response.statusCode)
                                              .arg(loggableBody(response), answer.url);
        // Status 200 alone counts as success; the body is logged but not interpreted.
        if (response.statusCode == 200)
            co_return std::nullopt;
        co_return failed;
    } catch (const HttpError& e) {
        // Only HttpError is handled here, so other exceptions go on to the caller.
        qCCritical(lcPanelProxy).noquote() << QStringLiteral("register error: ") + errorText(e);
        const auto& response = e.response();
        // Without an answer there is no status or message to read, so the request is logged and
        // the general text returned.
        if (!response) {
            qCInfo(lcPanelProxy).noquote() << QStringLiteral("request options: ") +
                                                  describeRequest("POST", url) +
                                                  QStringLiteral(", msg: ") + e.message();
            co_return failed;
        }
        qCInfo(lcPanelProxy).noquote()
            << QStringLiteral("response.data: ") + loggableBody(*response) +
                   QStringLiteral(", headers: ") + loggableHeaders(*response) +
                   QStringLiteral(", options: ") + describeRequest("POST", url);
        // As in a login, a 5xx is not searched for a message.
        if (response->statusCode >= 500)
            co_return ClashTranslations::instance().translate(serverTroubleText());
        // An answer without a message gives the general text, while one that cannot be read gives
        // the server trouble text.
        try {
            co_return panelMessage(*response).value_or(failed);
        } catch (const PanelResponseError&) {
            co_return ClashTranslations::instance().translate(serverTroubleText());
        }
    }
}

// Gives nullopt for a failed request as well as for an answer without a "data" object, so the
// caller cannot tell the two apart; the log can.
QCoro::Task<std::optional<UserInfo>> PanelProxy::getUserInfo(QString token) const
{
    auto lookup = getFullUrl(QStringLiteral("user_info"));
    const QString url = co_await lookup;
    try {
        auto request = exchange(QStringLiteral("user_info"), url, std::nullopt, authorized(token));
        const Answer answer = co_await request;
        const HttpResponse& response = answer.response;
        qCInfo(lcPanelProxy).noquote() << QStringLiteral("getInfo response: ") +
                                              loggableBody(response) + QStringLiteral(", url: ") +
                                              answer.url;
        co_return UserInfo::fromJson(dataObject(response));
    } catch (const std::exception& e) {
        // The url here is the one first tried, even if the failure came from the retry, because
        // the answer's own url is out of scope.
        qCCritical(lcPanelProxy).noquote()
            << QStringLiteral("getInfo error: ") + errorText(e) + QStringLiteral(", url: ") + url;
        qCCritical(lcPanelProxy).noquote() << QStringLiteral("getInfo error, url: ") + url;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Subscribe>> PanelProxy::getSubscribe(QString token) const
{
    auto lookup = getFullUrl(QStringLiteral("get_sub"));
    const QString url = co_await lookup;
    try {
        auto request = exchange(QStringLiteral("get_sub"), url, std::nullopt, authorized(token));
        const Answer answer = co_await request;
        const HttpResponse& response = answer.response;
        // The body carries the subscription's secrets: only the status is logged.
        qCInfo(lcPanelProxy).noquote() << QStringLiteral("getSubscribe response: %1, url: %2")
                                              .arg(response.statusCode)
                                              .arg(answer.url);
        // A missing "data" object raises here and is logged below like a failed request.
        co_return Subscribe::fromJson(dataObject(response));
    } catch (const std::exception& e) {
        qCCritical(lcPanelProxy).noquote() << QStringLiteral("getSubscribe error: ") + errorText(e);
    }
    co_return std::nullopt;
}

// An empty list and nullopt differ: the first means the panel answered with no plans, the second
// that the request or the reading of its answer failed.
QCoro::Task<std::optional<QList<Plan>>> PanelProxy::getPlans(QString token) const
{
    auto lookup = getFullUrl(QStringLiteral("get_plans"));
    const QString url = co_await lookup;
    try {
        auto request = exchange(QStringLiteral("get_plans"), url, std::nullopt, authorized(token));
        const Answer answer = co_await request;
        const HttpResponse& response = answer.response;
        qCInfo(lcPanelProxy).noquote() << QStringLiteral("getPlans response: ") +
                                              loggableBody(response) + QStringLiteral(", url: ") +
                                              answer.url;
        // The answer is logged before it is read, so the log still shows the body when plansOf
        // rejects it.
        co_return plansOf(response);
    } catch (const std::exception& e) {
        qCCritical(lcPanelProxy).noquote() << QStringLiteral("getPlans error: ") + errorText(e);
    }
    co_return std::nullopt;
}
