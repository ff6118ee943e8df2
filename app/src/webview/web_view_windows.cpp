/*
 * Creates, tracks and closes the web view windows, which share one QML engine, one component and
 * one browser profile, each built on first need. open() gets the profile, creates the window with
 * its address and script, and passes it to watch(), which handles a later close. closeAll()
 * deletes windows without that close handling, and both sign-out and destruction start with it.
 */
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

Q_LOGGING_CATEGORY(lcWebViewWindows, "corvel.web_view_windows")

namespace {

const auto kComponentUrl =
    QStringLiteral("qrc:/qt/qml/Corvel/qml/screen/component/WebViewWindow.qml");

// Made through QML so that only the QML import loads the browser library.
const QByteArray kProfileSource = QByteArrayLiteral("import QtWebEngine\n"
                                                    "WebEngineProfile { offTheRecord: true }\n");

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
    // The reference is taken before ownership moves to the registry; the object itself stays in
    // place, so it remains valid.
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
    closeAll();
    m_profile.reset();
}

QQmlEngine& WebViewWindows::engine()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    return *m_engine;
}

QObject* WebViewWindows::profile()
{
    if (m_profile)
        return m_profile.get();
    QQmlComponent maker(&engine());
    maker.setData(kProfileSource, QUrl());
    m_profile.reset(maker.create());
    // A failure is not remembered, so the next call tries to make the profile again.
    if (!m_profile) {
        qCWarning(lcWebViewWindows) << "no browser profile:" << maker.errorString();
        return nullptr;
    }
    // Done once, before any window receives the profile: agent "UA" with key "k1" becomes "UA k1".
    if (!m_options.clientKey.isEmpty()) {
        const QString agent = m_profile->property("httpUserAgent").toString();
        m_profile->setProperty("httpUserAgent", agent + QLatin1Char(' ') + m_options.clientKey);
    }
    return m_profile.get();
}

QQmlComponent& WebViewWindows::component()
{
    if (!m_component)
        m_component = std::make_unique<QQmlComponent>(&engine(), QUrl(kComponentUrl));
    return *m_component;
}

void WebViewWindows::closeAll()
{
    // The list is emptied before the deletions, so a visibleChanged sent while a window is
    // destroyed finds it unlisted and emits no windowClosed. Windows already deleted elsewhere are
    // null here, and deleting null does nothing.
    const QList<QPointer<QQuickWindow>> open = m_windows;
    m_windows.clear();
    for (const QPointer<QQuickWindow>& window : open) {
        // Closed by the program, not the user: no purchase hint follows.
        delete window.data();
    }
}

void WebViewWindows::forgetSignIn()
{
    closeAll();
    // The profile goes after the windows that use it. Engine and component stay, so the next
    // open() only has to make a new profile.
    m_profile.reset();
    // An empty path must be skipped: QDir treats it as the current directory, which would then be
    // removed.
    if (!m_options.storagePath.isEmpty() && QDir(m_options.storagePath).exists())
        QDir(m_options.storagePath).removeRecursively();
}

QQuickWindow* WebViewWindows::open(const QUrl& url, const std::optional<QString>& token)
{
    QObject* shared = profile();
    if (!shared)
        return nullptr;
    QQmlComponent& maker = component();
    // Passed as initial properties so that the window has its address, script and profile before
    // its creation completes.
    const QVariantMap initial{
        {QStringLiteral("address"), url},
        {QStringLiteral("scriptSource"), tokenScript(url, token)},
        {QStringLiteral("profile"), QVariant::fromValue(shared)},
    };
    QObject* made = maker.createWithInitialProperties(initial);
    auto* window = qobject_cast<QQuickWindow*>(made);
    // The component may also yield an object that is not a window; it is deleted here, as nothing
    // else owns it.
    if (!window) {
        delete made;
        qCWarning(lcWebViewWindows) << "web view window not created:" << maker.errorString();
        return nullptr;
    }
    // Watched before it is shown, so windows() already lists it when windowOpened is emitted.
    watch(window);
    window->show();
    Q_EMIT windowOpened(window);
    return window;
}

void WebViewWindows::watch(QQuickWindow* window)
{
    m_windows.append(window);
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        // Any hide counts as a close. The list check lets this run once per window and skips those
        // closeAll() took out.
        if (visible || !m_windows.contains(window))
            return;
        m_windows.removeAll(window);
        Q_EMIT windowClosed(window);
        // Deferred because this runs inside the window's own signal; windowClosed receivers still
        // get a live pointer.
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
