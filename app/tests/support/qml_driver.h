#pragma once

#include "test_env.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <demo_panel_process.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MyApp;
class PreferenceStore;
class QQuickItem;
class QQuickWindow;
class UserService;

// Drives the real client end to end, the way a person would: the program's
// own object graph (preferences, services, Main.qml with its start-up
// screen) against the demo provider on loopback, in an offscreen window.
//
//   QmlDriver app;                       // demo provider up, settings aimed at it
//   app.launch();                        // start-up screen -> login screen
//   app.type("邮箱", "demo@corvel.local");
//   app.click("登录");
//   ASSERT_TRUE(app.waitForScreen("main"));
//
// Items are found by objectName or by Accessible.name, visible ones first.
// Everything the program writes (preferences, logs, the core's folder,
// user settings) goes to a scratch folder of this driver, and the sign-in
// token to a credential-store entry of its own, so drivers run in parallel.
class QmlDriver
{
public:
    using Panel = corvel::demo::testing::DemoPanelProcess;

    struct Options
    {
        bool startPanel = true;
        // Extra corvel-demo-panel flags, e.g. {"--delay", "login=20000"}.
        std::vector<std::string> panelArguments;
    };

    QmlDriver();
    explicit QmlDriver(Options options);
    ~QmlDriver();
    QmlDriver(const QmlDriver&) = delete;
    QmlDriver& operator=(const QmlDriver&) = delete;

    // --- before launch() --------------------------------------------------

    Panel& panel();
    // Open from construction; seed cached records here before launch().
    PreferenceStore& preferences();
    QString scratchPath() const { return m_scratch.path(); }
    QString keychainService() const { return m_keychainService; }
    // Stores a sign-in token in this driver's credential-store entry.
    void storeToken(const QString& token);
    // A token the demo provider accepts for its demo account.
    QString demoToken();
    // "No network": discovery, version hosts and the network probe point
    // at a port that refuses every connection. Takes effect for clients
    // built afterwards (call before launch()).
    void networkDown();
    void networkUp();
    // Any other setting, as its environment variable (CORVEL_...).
    void setSetting(const QString& variable, const QString& value);

    // The cache and session services registered the way start-up does,
    // the session with this driver's credential-store entry. For tests of
    // controllers without a window; launch() calls it too.
    void prepareServices();
    UserService& users();

    // prepareServices(), then loads Main.qml and shows the window; the
    // start-up screen runs as in the program.
    void launch();

    // --- after launch() ----------------------------------------------------

    MyApp& app();
    QQuickWindow* window() const;

    QQuickItem* find(const QString& name) const;
    // Waits until a visible item with that name exists.
    QQuickItem* waitFor(const QString& name, int timeoutMs = 20000);
    // Waits until some visible item shows exactly this text.
    bool waitForText(const QString& text, int timeoutMs = 20000);
    bool waitForScreen(const QString& screen, int timeoutMs = 30000);
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
    bool textShown(const QString& text) const;
    // Every visible text on screen, for failure messages.
    QStringList visibleTexts() const;

    // A real mouse click in the middle of the item; false when not found.
    bool click(const QString& name);
    void click(QQuickItem* item);
    // Focuses the field, clears it and types the text as key presses.
    bool type(const QString& name, const QString& text);

    QImage grab() const;
    bool saveScreenshot(const QString& path) const;

private:
    void applySettings();

    ScratchDir m_scratch;
    Options m_options;
    std::unique_ptr<Panel> m_panel;
    std::unique_ptr<MyApp> m_app;
    QString m_keychainService;
    QHash<QString, QString> m_settings;
};
