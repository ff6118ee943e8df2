/*
 * Asks a list of hosts in turn for a JSON table of versions and download addresses, and tells from
 * it which version is newest for the current platform and where to get it. The first host with a
 * readable answer wins, and its list is kept in the shared ConstantState so that later lookups
 * need no request. A failure at one host is logged and becomes an empty result, which moves the
 * search on to the next. The first entry of the list counts as the newest, so the key order of the
 * response matters.
 */
#include "constant/constant.h"
#include "constant/constant_state.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcConstantVersion, "corvel.constant_version")

namespace {

// Download addresses are JSON texts in practice; anything else but null is
// taken in its JSON text form.
QString textForm(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

VersionInfo readVersionInfo(const HttpResponse& response)
{
    // ordered_json keeps the keys in document order; a map that sorts its keys could put another
    // version first.
    const nlohmann::ordered_json body = response.json();
    if (!body.is_object())
        throw std::runtime_error("response body is not a JSON object");
    const std::string platform = Constant::platformName().toStdString();
    const auto it = body.find(platform);
    if (it == body.end())
        throw std::runtime_error("no version information for " + platform);
    if (!it->is_object())
        throw std::runtime_error("version information for " + platform + " is not an object");
    VersionInfo info;
    for (const auto& [version, address] : it->items()) {
        // One null address rejects the whole list: the throw ends up in getVersionInfoFromUrl, and
        // the next host is asked.
        if (address.is_null())
            throw std::runtime_error("download address of version " + version + " is null");
        info.append({QString::fromStdString(version), textForm(address)});
    }
    return info;
}

} // namespace

const QStringList& Constant::versionUrls()
{
    ConstantState& state = constantState();
    // Built once from the settings; while the state holds a list, a changed host or token has no
    // effect on it.
    if (!state.versionUrls) {
        QStringList built;
        for (const QString& host : settings().versionHosts())
            built << host + QStringLiteral("/api/pro_version_info?skt=") +
                         settings().endpointToken() + QStringLiteral("&platform=") + platformName();
        state.versionUrls = built;
    }
    return *state.versionUrls;
}

QCoro::Task<std::optional<VersionInfo>> Constant::getVersionInfo()
{
    if (constantState().versionInfo)
        co_return std::optional<VersionInfo>(constantState().versionInfo);
    // A copy, because versionUrls() returns a reference into shared state and the loop is
    // suspended at each request.
    const QStringList addresses = versionUrls();
    for (const QString& address : addresses) {
        auto ask = getVersionInfoFromUrl(address);
        std::optional<VersionInfo> info = co_await ask;
        if (info) {
            constantState().versionInfo = info;
            co_return info;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<VersionInfo>> Constant::getVersionInfoFromUrl(QString url)
{
    try {
        auto request = discoveryClient().get(url);
        const HttpResponse response = co_await request;
        co_return readVersionInfo(response);
    } catch (const std::exception& e) {
        qCCritical(lcConstantVersion).noquote()
            << QStringLiteral("getProVersionInfoFromUrl error: ") + QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> Constant::getNewestVersion()
{
    auto lookup = getVersionInfo();
    const std::optional<VersionInfo> info = co_await lookup;
    // A platform object without entries gives a list that is present but empty, so both tests are
    // needed before first().
    if (!info || info->isEmpty())
        co_return std::nullopt;
    co_return info->first().first;
}

QCoro::Task<std::optional<QString>> Constant::getDownloadUrl()
{
    auto lookup = getVersionInfo();
    const std::optional<VersionInfo> info = co_await lookup;
    if (!info || info->isEmpty())
        co_return std::nullopt;
    // A fresh number each time keeps caches between the client and the
    // download host from serving an older file.
    const quint32 buster = QRandomGenerator::global()->bounded(65535u);
    // bounded() leaves out its upper end, so the number lies between 0 and 65534.
    co_return info->first().second + QStringLiteral("?v=") + QString::number(buster);
}
