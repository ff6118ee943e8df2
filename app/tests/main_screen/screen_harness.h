#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <memory>

// Loads QML text that uses the app's module into a real (offscreen) window,
// as the application does, and finds items in it by objectName.
class ScreenHarness
{
public:
    ScreenHarness();
    ~ScreenHarness();

    // The text must declare a Window/ApplicationWindow root. Null on failure
    // (the errors go to the test's output).
    QQuickWindow* load(const QByteArray& qml);
    QQuickWindow* window() const { return m_window.get(); }
    QQmlEngine& engine() { return m_engine; }

    QQuickItem* find(const QString& objectName) const;
    static QQuickItem* findIn(QQuickItem* root, const QString& objectName);
    // The item's Accessible.name; empty when it has none.
    static QString accessibleName(const QQuickItem* item);
    // Every visible item whose objectName starts with the prefix, in tree order.
    QList<QQuickItem*> findAll(const QString& prefix) const;

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// A window of 800 by 500 holding one main screen.
inline const QByteArray kMainScreenWindow = R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 800; height: 500; visible: true
    MainScreen { objectName: "screenUnderTest"; anchors.fill: parent }
    Overlays { anchors.fill: parent }
}
)";
