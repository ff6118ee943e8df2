#include "web_view_windows.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "token_script.h"
#include "web_engine_setup.h"

#include <QDir>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QVariantMap>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

Q_LOGGING_CATEGORY(lcWebViewWindows, "corvel.web_view_windows")

namespace {

const auto kComponentUrl =
    QStringLiteral("qrc:/qt/qml/Corvel/qml/screen/component/WebViewWindow.qml");

} // namespace

WebViewWindows::Options WebViewWindows::defaultOptions()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return {QDir(data).filePath(QStringLiteral("webview")), Constant::settings().clientKey()};
}

WebViewWindows& WebViewWindows::instance()
{
    auto& registry = ServiceRegistry::instance();
    if (auto* windows = registry.find<WebViewWindows>())
        return *windows;
    auto created = std::make_unique<WebViewWindows>(defaultOptions());
    WebViewWindows& windows = *created;
    registry.put(std::move(created), ServiceRegistry::Lifetime::Removable);
    return windows;
}

bool WebViewWindows::isAvailable()
{
    return isWebEngineInitialized();
}

WebViewWindows::WebViewWindows(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{}

WebViewWindows::~WebViewWindows()
{
    // Pages go before the engine that made them and the profile they use.
    for (const QPointer<QQuickWindow>& window : std::as_const(m_windows))
        delete window.data();
}

QQuickWebEngineProfile& WebViewWindows::profile()
{
    if (!m_profile) {
        m_profile = std::make_unique<QQuickWebEngineProfile>();
        m_profile->setStorageName(QStringLiteral("webview_window"));
        m_profile->setOffTheRecord(false);
        QDir().mkpath(m_options.storagePath);
        m_profile->setPersistentStoragePath(m_options.storagePath);
        m_profile->setCachePath(QDir(m_options.storagePath).filePath(QStringLiteral("cache")));
        if (!m_options.clientKey.isEmpty())
            m_profile->setHttpUserAgent(m_profile->httpUserAgent() + QLatin1Char(' ') +
                                        m_options.clientKey);
    }
    return *m_profile;
}

QQmlComponent& WebViewWindows::component()
{
    if (!m_component) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_component = std::make_unique<QQmlComponent>(m_engine.get(), QUrl(kComponentUrl));
    }
    return *m_component;
}

QQuickWindow* WebViewWindows::open(const QUrl& url, const std::optional<QString>& token)
{
    QQmlComponent& maker = component();
    const QVariantMap initial{
        {QStringLiteral("address"), url},
        {QStringLiteral("scriptSource"), tokenScript(webOrigin(url), token)},
        {QStringLiteral("profile"), QVariant::fromValue(&profile())},
    };
    QObject* made = maker.createWithInitialProperties(initial);
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        delete made;
        qCWarning(lcWebViewWindows) << "web view window not created:" << maker.errorString();
        return nullptr;
    }
    watch(window);
    window->show();
    Q_EMIT windowOpened(window);
    return window;
}

void WebViewWindows::watch(QQuickWindow* window)
{
    m_windows.append(window);
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible || !m_windows.contains(window))
            return;
        m_windows.removeAll(window);
        Q_EMIT windowClosed(window);
        window->deleteLater();
    });
}

QList<QQuickWindow*> WebViewWindows::windows() const
{
    QList<QQuickWindow*> open;
    for (const QPointer<QQuickWindow>& window : m_windows)
        if (window)
            open.append(window);
    return open;
}
