#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlEngine;
class QQuickWebEngineProfile;
class QQuickWindow;

// Web view windows for the panel's pages: 800 x 500, independent of the main
// window, one new window per open(). All of them share one persistent
// browser profile stored under the app's data folder, whose user agent ends
// with the client key. A window deletes itself once closed.
class WebViewWindows : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Cookies, local storage and cache of the shared profile.
        QString storagePath;
        // Appended to the browser's own user agent.
        QString clientKey;
    };

    // "<app data>/webview" and the configured client key.
    static Options defaultOptions();
    // The registry's instance, registered with the default options on first use.
    static WebViewWindows& instance();
    // Whether this process can show web views at all; without one, callers
    // open the address in the default browser instead.
    static bool isAvailable();

    explicit WebViewWindows(Options options, QObject* parent = nullptr);
    ~WebViewWindows() override;

    // A new window on the address. The token goes into the local storage of
    // documents from the address's own origin only. Null (and logged) when
    // the window cannot be made.
    QQuickWindow* open(const QUrl& url, const std::optional<QString>& token);

    QList<QQuickWindow*> windows() const;
    QQuickWebEngineProfile& profile();

Q_SIGNALS:
    void windowOpened(QQuickWindow* window);
    // Emitted once per window, when it is closed; it is deleted afterwards.
    void windowClosed(QQuickWindow* window);

private:
    QQmlComponent& component();
    void watch(QQuickWindow* window);

    Options m_options;
    std::unique_ptr<QQuickWebEngineProfile> m_profile;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_component;
    QList<QPointer<QQuickWindow>> m_windows;
};
