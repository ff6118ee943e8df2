/*
 * Routes a panel address to a web view window or the default browser, and clears the sign-in
 * again. The address check comes before both routes, and only the web view route looks up the
 * token.
 */
#include "panel_page.h"

#include "base/service_registry.h"
#include "log/redact.h"
#include "service/panel/user_service.h"
#include "web_view_windows.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcPanelPage, "corvel.panel_page")

bool isPanelPageAddress(const QString& address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QQuickWindow* openPanelPage(const QString& address)
{
    if (!isPanelPageAddress(address)) {
        qCWarning(lcPanelPage) << "not a web page address, not opened:" << redactUrl(address);
        return nullptr;
    }
    const QUrl url(address);
    if (!WebViewWindows::isAvailable()) {
        QDesktopServices::openUrl(url);
        return nullptr;
    }
    // Stays empty when no UserService is registered; the page then still opens, without a token.
    std::optional<QString> token;
    if (const auto* users = ServiceRegistry::instance().find<UserService>())
        token = users->getToken();
    return WebViewWindows::instance().open(url, token);
}

void forgetPanelSignIn()
{
    auto& registry = ServiceRegistry::instance();
    // Uses find() rather than WebViewWindows::instance(), which would register a new object just
    // to sign out.
    if (auto* windows = registry.find<WebViewWindows>()) {
        windows->forgetSignIn();
        return;
    }
    // No window this run: only what earlier versions left on disk remains.
    WebViewWindows(WebViewWindows::defaultOptions()).forgetSignIn();
}
