#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Which screen the window shows. The root view (Main.qml) listens and swaps
// its screen stack; C++ callers (logout, the login screen) and QML alike ask
// through here, so the window size always matches the screen.
//
//   currentScreen  "splash", "login" or "main"
//   showLogin()    window 400 x 600 (also the minimum), login screen
//   showMain()     window 800 x 500 (also the minimum), centred, main screen
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentScreen READ currentScreen NOTIFY currentScreenChanged)

public:
    static Navigator& instance();
    // The process-wide instance, owned by C++.
    static Navigator* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    QString currentScreen() const { return m_currentScreen; }

    Q_INVOKABLE void showLogin();
    Q_INVOKABLE void showMain();
    // Replaces the stack without touching the window: the start-up screen
    // has sized it already.
    Q_INVOKABLE void enter(const QString& screen);

    // The window sizes of each screen; desktop only, and only once a window
    // exists (controllers run without one in tests).
    static void applyLoginWindowSize();
    static void applyMainWindowSize();

    // Back to the start-up screen's state; for tests that build a new window.
    void resetForTests();

Q_SIGNALS:
    void currentScreenChanged();
    // The root view replaces its whole stack with the named screen.
    void screenRequested(const QString& screen);

private:
    Navigator() = default;
    void leave(const QString& next);

    QString m_currentScreen = QStringLiteral("splash");
};
