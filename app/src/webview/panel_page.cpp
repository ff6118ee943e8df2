#include "panel_page.h"

#include "base/service_registry.h"
#include "log/redact.h"
#include "service/panel/user_service.h"
#include "web_view_windows.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcPanelPage, "corvel.panel_page")

QQuickWindow* openPanelPage(const QString& address)
{
    const QUrl url(address);
    if (!url.isValid() || url.scheme().isEmpty()) {
        qCWarning(lcPanelPage) << "not a page address:" << redactUrl(address);
        return nullptr;
    }
    if (!WebViewWindows::isAvailable()) {
        QDesktopServices::openUrl(url);
        return nullptr;
    }
    std::optional<QString> token;
    if (const auto* users = ServiceRegistry::instance().find<UserService>())
        token = users->getToken();
    return WebViewWindows::instance().open(url, token);
}
