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
class QQuickWindow;

// Web view windows for the panel's pages: 800 x 500, independent of the main
// window, one new window per open(). All of them share one browser profile
// whose user agent ends with the client key. The profile keeps its storage
// in memory only: the sign-in token the pages hold never reaches the disk,
// and forgetSignIn() (at logout) drops it with the windows. The browser
// library is loaded with the first window, not before.
class WebViewWindows : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Where earlier versions kept the profile's cookies and local
        // storage on disk (the token among them); removed at sign-out.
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
    // documents from the address's own origin only, and only when that origin
    // is https or on this machine. Null (and logged) when the window cannot
    // be made.
    QQuickWindow* open(const QUrl& url, const std::optional<QString>& token);

    QList<QQuickWindow*> windows() const;
    // The shared WebEngineProfile, made on first use; null when the browser
    // cannot be loaded.
    QObject* profile();

    // Signing out: every window closes, the profile goes with its storage
    // (the token in it), and the storage earlier versions kept on disk is
    // removed. The next window starts with a fresh profile.
    void forgetSignIn();

Q_SIGNALS:
    void windowOpened(QQuickWindow* window);
    // Emitted once per window the user closed; it is deleted afterwards.
    void windowClosed(QQuickWindow* window);

private:
    QQmlEngine& engine();
    QQmlComponent& component();
    void watch(QQuickWindow* window);
    // Deletes every window without a windowClosed (the program closed them).
    void closeAll();

    Options m_options;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_profile;
    std::unique_ptr<QQmlComponent> m_component;
    QList<QPointer<QQuickWindow>> m_windows;
};
