#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QUrl>

class QQuickWindow;

// The root application object: chooses the locale, hands the theme and the
// translations to QML and loads the window whose first screen is the
// start-up screen.
class MyApp : public QObject
{
    Q_OBJECT

public:
    explicit MyApp(QObject* parent = nullptr);

    // Loads the root window; false when QML could not be loaded.
    bool start();
    static QUrl defaultMainQml();
    // Tests load another root.
    void setMainQml(QUrl mainQml) { m_mainQml = std::move(mainQml); }

    QQmlApplicationEngine& engine() { return m_engine; }
    QQuickWindow* window() const;

private:
    QQmlApplicationEngine m_engine;
    QUrl m_mainQml = defaultMainQml();
};
