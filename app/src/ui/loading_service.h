#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The modal loading indicator. Calls nest: the indicator shows from the
// first show() until the matching last hide(). It needs a screen to show on:
// without one, show() refuses, and a screen going away takes the indicator
// (and its nesting) with it.
//
// For the QML overlay:
//   visible        (bool, read-only) show the modal indicator
//   screenPresent  (bool, read-write) set by the root view
//   show() -> bool, hide()
class LoadingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    Q_PROPERTY(
        bool screenPresent READ screenPresent WRITE setScreenPresent NOTIFY screenPresentChanged)

public:
    explicit LoadingService(QObject* parent = nullptr);

    // The registry's instance, owned by C++.
    static LoadingService* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // One more level; false (nothing changes) when no screen is present.
    Q_INVOKABLE bool show();
    // One level less; a hide without a matching show is ignored.
    Q_INVOKABLE void hide();

    bool isVisible() const { return m_depth > 0; }
    int depth() const { return m_depth; }
    bool screenPresent() const { return m_screenPresent; }
    void setScreenPresent(bool present);

Q_SIGNALS:
    void visibleChanged();
    void screenPresentChanged();

private:
    void setDepth(int depth);

    int m_depth = 0;
    bool m_screenPresent = false;
};
