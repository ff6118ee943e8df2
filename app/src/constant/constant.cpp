/*
 * Finds the panel's addresses at run time by asking the discovery hosts one after another. A
 * getter gives discoverFromHosts one of the FromUrl functions; these go through askOne, which
 * sends the GET and passes the answer to an extract function. API candidates that come as a list
 * are checked with _validateApiUrl before one is taken. An exception on the way becomes an empty
 * result in askOne, and an empty result moves the search to the next host. Settings, address list
 * and client are built at first need and, like the API addresses found, kept in ConstantState.
 */
#include "constant/constant.h"

#include "constant/constant_state.h"
#include "net/download_limits.h"

#include <QLoggingCategory>
#include <QSysInfo>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcConstant, "corvel.constant")

namespace {

using Extractor = QCoro::Task<std::optional<QString>> (*)(HttpResponse);

// Discovery and version requests are bounded by these; validation by its own.
constexpr int kConnectTimeoutMs = 8000;
constexpr int kSendTimeoutMs = 15000;
constexpr int kReceiveTimeoutMs = 15000;
constexpr int kValidateTimeoutMs = 3000;

// Throws for a body that is an array, text or number; askOne catches it and the search goes on
// with the next host.
nlohmann::ordered_json bodyObject(const HttpResponse& response)
{
    nlohmann::ordered_json body = response.json();
    if (!body.is_object())
        throw std::runtime_error("response body is not a JSON object");
    return body;
}

std::optional<QString> nonEmptyText(const nlohmann::ordered_json& value)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// One discovery host; every failure is logged and answered with empty.
QCoro::Task<std::optional<QString>> askOne(QString url, Extractor extract, QString errorPrefix)
{
    // The extraction is awaited inside the try as well, so an exception from reading the body is
    // logged like a failed request and does not reach the caller.
    try {
        auto request = Constant::discoveryClient().get(url);
        HttpResponse response = co_await request;
        auto extraction = extract(std::move(response));
        std::optional<QString> found = co_await extraction;
        co_return found;
    } catch (const std::exception& e) {
        qCCritical(lcConstant).noquote() << errorPrefix + QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

// A list is tried in order and only a candidate that answers 200 is taken;
// a single text is trusted as it is.
QCoro::Task<std::optional<QString>> extractCandidate(HttpResponse response, std::string key,
                                                     QString successPrefix)
{
    const nlohmann::ordered_json body = bodyObject(response);
    const auto it = body.find(key);
    if (it == body.end())
        co_return std::nullopt;
    // A number, null or object is no list either and comes out of nonEmptyText as empty.
    if (!it->is_array())
        co_return nonEmptyText(*it);
    const nlohmann::ordered_json candidates = *it;
    // For ["", 5, A, B] the first two are skipped without a request; A is asked, and B only when A
    // does not answer 200. The waits add up, since one candidate is finished before the next is
    // tried.
    for (const auto& element : candidates) {
        const std::optional<QString> candidate = nonEmptyText(element);
        if (!candidate)
            continue;
        auto validation = Constant::_validateApiUrl(*candidate);
        const bool valid = co_await validation;
        if (valid) {
            qCInfo(lcConstant).noquote() << successPrefix + *candidate;
            co_return candidate;
        }
    }
    co_return std::nullopt;
}

// Runs discovery when no API address is cached yet. The suffix is appended as it is, so it has to
// bring its own leading slash.
QCoro::Task<std::optional<QString>> pageUrl(QString suffix)
{
    auto lookup = Constant::getApiUrl();
    const std::optional<QString> api = co_await lookup;
    if (!api)
        co_return std::nullopt;
    co_return *api + suffix;
}

} // namespace

QCoro::Task<std::optional<QString>> discoverFromHosts(DiscoveryAsk fromUrl, QString logPrefix)
{
    // A copy, so that the loop keeps its list if the state is reset while a host is awaited.
    const QStringList addresses = Constant::urls();
    for (const QString& address : addresses) {
        auto ask = fromUrl(address);
        std::optional<QString> found = co_await ask;
        qCInfo(lcConstant).noquote() << logPrefix + found.value_or(QStringLiteral("null"));
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

void Constant::useSettings(AppSettings settings)
{
    constantState().settings = std::move(settings);
}

const AppSettings& Constant::settings()
{
    ConstantState& state = constantState();
    if (!state.settings)
        state.settings = AppSettings::load();
    return *state.settings;
}

void Constant::resetForTests()
{
    // Assigned in place, so references to the state itself stay valid, while those to its
    // settings, address list or client do not.
    constantState() = ConstantState{};
}

QString Constant::platformName()
{
    // For example "osx" and "macos" both give "macos", and "ubuntu" falls through to the kernel
    // type "linux".
    const QString product = QSysInfo::productType();
    if (product == u"macos" || product == u"osx")
        return QStringLiteral("macos");
    if (product == u"windows" || product == u"android" || product == u"ios")
        return product;
    // On Linux the product type names the distribution; the hosts want "linux".
    return QSysInfo::kernelType();
}

const QStringList& Constant::urls()
{
    ConstantState& state = constantState();
    if (!state.urls) {
        QStringList built;
        // Each address carries the endpoint token and platform name current at this moment; the
        // order of discoveryHosts is the order of the search.
        for (const QString& host : settings().discoveryHosts())
            built << host + QStringLiteral("/api/pro_info?skt=") + settings().endpointToken() +
                         QStringLiteral("&platform=") + platformName();
        state.urls = built;
    }
    return *state.urls;
}

HttpClient& Constant::discoveryClient()
{
    ConstantState& state = constantState();
    if (!state.discoveryClient) {
        HttpClientOptions options;
        options.headers = {{QByteArrayLiteral("X-CLI"), settings().clientKey().toUtf8()}};
        options.connectTimeoutMs = kConnectTimeoutMs;
        options.sendTimeoutMs = kSendTimeoutMs;
        options.receiveTimeoutMs = kReceiveTimeoutMs;
        DownloadLimits::kPanelJson.applyTo(options);
        state.discoveryClient = std::make_unique<HttpClient>(std::move(options));
    }
    return *state.discoveryClient;
}

QCoro::Task<std::optional<QString>> Constant::getApiUrl()
{
    // Returned as a copy: QCoro's return_value moves from a non-const lvalue.
    if (constantState().apiUrl)
        co_return std::optional<QString>(constantState().apiUrl);
    auto discovery = discoverFromHosts(&Constant::getApiUrlFromUrl, QStringLiteral("api url: "));
    std::optional<QString> found = co_await discovery;
    // Only a success is stored, so after a failed search the next call asks the hosts again.
    if (found)
        constantState().apiUrl = found;
    co_return found;
}

QCoro::Task<std::optional<QString>> Constant::getInnerApiUrl()
{
    // Kept apart from the API address: finding one does not fill in the other, and each has its
    // own search.
    if (constantState().innerApiUrl)
        co_return std::optional<QString>(constantState().innerApiUrl);
    auto discovery =
        discoverFromHosts(&Constant::getInnerApiUrlFromUrl, QStringLiteral("inner api url: "));
    std::optional<QString> found = co_await discovery;
    if (found)
        constantState().innerApiUrl = found;
    co_return found;
}

QCoro::Task<std::optional<QString>> Constant::getWebUrl()
{
    return discoverFromHosts(&Constant::getWebUrlFromUrl, QStringLiteral("web url: "));
}

QCoro::Task<std::optional<QString>> Constant::getApiUrlFromUrl(QString url)
{
    // Not a coroutine itself: it returns askOne's task, and the url lives on in askOne's own
    // parameter while that waits.
    return askOne(std::move(url), &Constant::_extractApiUrlFromResponse,
                  QStringLiteral("getApiUrlFromUrl error: "));
}

QCoro::Task<std::optional<QString>> Constant::getInnerApiUrlFromUrl(QString url)
{
    return askOne(std::move(url), &Constant::_extractInnerApiUrlFromResponse,
                  QStringLiteral("getInnerApiUrlFromUrl error: "));
}

QCoro::Task<std::optional<QString>> Constant::getWebUrlFromUrl(QString url)
{
    return askOne(std::move(url), &Constant::_extractWebUrlFromResponse,
                  QStringLiteral("getWebUrlFromUrl error: "));
}

QCoro::Task<std::optional<QString>> Constant::_extractApiUrlFromResponse(HttpResponse response)
{
    return extractCandidate(std::move(response), "cli_api",
                            QStringLiteral("Successfully validated API URL: "));
}

QCoro::Task<std::optional<QString>> Constant::_extractInnerApiUrlFromResponse(HttpResponse response)
{
    return extractCandidate(std::move(response), "inner_api",
                            QStringLiteral("Successfully validated Inner API URL: "));
}

QCoro::Task<std::optional<QString>> Constant::_extractWebUrlFromResponse(HttpResponse response)
{
    const nlohmann::ordered_json body = bodyObject(response);
    const auto it = body.find("url");
    // Only a single text counts here; a list gives empty, and the address is not checked with a
    // request.
    co_return it == body.end() ? std::nullopt : nonEmptyText(*it);
}

QCoro::Task<bool> Constant::_validateApiUrl(QString candidate)
{
    // Its own client: the candidate is asked as a plain visitor would, with
    // short limits and without the discovery header. The connect limit keeps
    // an unreachable candidate from holding discovery for the system's TCP
    // limit (about two minutes).
    HttpClientOptions options;
    options.headers = {{QByteArrayLiteral("User-Agent"), settings().clientKey().toUtf8()}};
    options.connectTimeoutMs = kValidateTimeoutMs;
    options.sendTimeoutMs = kValidateTimeoutMs;
    options.receiveTimeoutMs = kValidateTimeoutMs;
    DownloadLimits::kProbe.applyTo(options);
    HttpClient client(std::move(options));
    try {
        auto request = client.get(candidate);
        const HttpResponse response = co_await request;
        // Exactly 200: a 204 or a 404 makes the candidate fail, and the next in the list is tried.
        co_return response.statusCode == 200;
    } catch (const std::exception& e) {
        qCWarning(lcConstant).noquote() << QStringLiteral("API URL validation failed for ") +
                                               candidate + QStringLiteral(": ") +
                                               QString::fromUtf8(e.what());
    }
    co_return false;
}

void Constant::clearSubUrl()
{
    // Drops only the remembered copy. The next getSubUrl call reads the UserService record again,
    // so the address comes back if that record still holds it.
    constantState().subUrl.reset();
}

QCoro::Task<std::optional<QString>> Constant::getOrderUrl()
{
    return pageUrl(QStringLiteral("/#/order"));
}

QCoro::Task<std::optional<QString>> Constant::getTicketUrl()
{
    return pageUrl(QStringLiteral("/#/ticket"));
}

QCoro::Task<std::optional<QString>> Constant::getWalletUrl()
{
    // The wallet has no route of its own here and opens the profile page.
    return pageUrl(QStringLiteral("/#/profile"));
}

QCoro::Task<std::optional<QString>> Constant::getInviteUrl()
{
    return pageUrl(QStringLiteral("/#/invite"));
}

QCoro::Task<std::optional<QString>> Constant::getTrafficUrl()
{
    return pageUrl(QStringLiteral("/#/traffic"));
}
