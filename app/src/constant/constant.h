#pragma once

#include "net/http_client.h"
#include "net/http_response.h"
#include "settings/app_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>

// The newest versions as the version endpoint lists them: version text ->
// download address, in the answer's order (the first entry is the newest).
using VersionInfo = QList<std::pair<QString, QString>>;

// Where the provider's services live. Nothing is fixed at build time: the
// panel's addresses are discovered at run time from a short list of
// discovery hosts, checked before use and kept in memory for the run. Also
// the subscription address, the panel's page addresses and the version
// information. Everything is static, shared by the whole process; every
// operation runs on the GUI thread.
//
// No operation raises an error: failures are logged and answered with an
// empty result.
class Constant
{
public:
    Constant() = delete;

    // --- configuration -----------------------------------------------------

    // The settings to use (client key, endpoint token, discovery and version
    // hosts). Without a call, AppSettings::load() is used at first need.
    // Takes effect for addresses and clients not built yet.
    static void useSettings(AppSettings settings);
    static const AppSettings& settings();

    // Forgets everything: settings, built address lists, the discovery
    // client and every cache. For tests, between cases.
    static void resetForTests();

    // The operating system's name as sent to the discovery and version
    // hosts: "macos", "windows", "linux", "android", "ios".
    static QString platformName();

    // --- discovery -----------------------------------------------------------

    // The discovery addresses, in the order they are tried; built once.
    static const QStringList& urls();
    // The client for discovery and version requests (8 s connect, 15 s send
    // and receive, "X-CLI": client key); built once.
    static HttpClient& discoveryClient();

    // Cached once found ("cli_api" / "inner_api"); replaced only by a
    // re-discovery after the cached address stopped answering.
    static QCoro::Task<std::optional<QString>> getApiUrl();
    static QCoro::Task<std::optional<QString>> getInnerApiUrl();
    // Never cached: every call asks the discovery hosts again ("url").
    static QCoro::Task<std::optional<QString>> getWebUrl();

    // A panel request found the cached address `failedBase` unreachable (no
    // connection, or a time-out): asks discovery again, at most once a minute
    // per kind, and caches and returns a different address when it finds
    // one. Requests that fail while a lookup runs share it; one that fails
    // after another request has switched gets the new address at once.
    // Empty when there is nothing new to try.
    static QCoro::Task<std::optional<QString>> rediscoverApiUrl(QString failedBase);
    static QCoro::Task<std::optional<QString>> rediscoverInnerApiUrl(QString failedBase);
    // The "once a minute" above; for tests.
    static void setRediscoveryIntervalForTests(std::chrono::milliseconds interval);

    // One discovery host, given its full discovery address.
    static QCoro::Task<std::optional<QString>> getApiUrlFromUrl(QString url);
    static QCoro::Task<std::optional<QString>> getInnerApiUrlFromUrl(QString url);
    static QCoro::Task<std::optional<QString>> getWebUrlFromUrl(QString url);

    // One discovery answer: a list of candidates is validated in order, a
    // single text is taken as it is.
    static QCoro::Task<std::optional<QString>> _extractApiUrlFromResponse(HttpResponse response);
    static QCoro::Task<std::optional<QString>>
    _extractInnerApiUrlFromResponse(HttpResponse response);
    static QCoro::Task<std::optional<QString>> _extractWebUrlFromResponse(HttpResponse response);

    // Whether the candidate answers 200 to a GET, each phase (connect, send,
    // receive) within 3 s.
    static QCoro::Task<bool> _validateApiUrl(QString candidate);

    // --- subscription address ----------------------------------------------

    // The remembered subscription address, else the one in the registered
    // UserService's subscription record (remembered when non-empty).
    static std::optional<QString> getSubUrl();
    // Forgets the remembered subscription address (signing out).
    static void clearSubUrl();

    // --- the panel's web pages ----------------------------------------------

    // The API address followed by "/#/order", "/#/ticket", "/#/profile",
    // "/#/invite", "/#/traffic"; empty without an API address.
    static QCoro::Task<std::optional<QString>> getOrderUrl();
    static QCoro::Task<std::optional<QString>> getTicketUrl();
    static QCoro::Task<std::optional<QString>> getWalletUrl();
    static QCoro::Task<std::optional<QString>> getInviteUrl();
    static QCoro::Task<std::optional<QString>> getTrafficUrl();

    // --- version information -----------------------------------------------

    // The version endpoint addresses, in the order they are tried; built once.
    static const QStringList& versionUrls();

    // Cached for the run once found (also when it holds no entry).
    static QCoro::Task<std::optional<VersionInfo>> getVersionInfo();
    static QCoro::Task<std::optional<VersionInfo>> getVersionInfoFromUrl(QString url);
    // The first version listed, or empty.
    static QCoro::Task<std::optional<QString>> getNewestVersion();
    // The first download address listed with "?v=<random 0..65534>"
    // appended (a new number each call), or empty.
    static QCoro::Task<std::optional<QString>> getDownloadUrl();
};
