#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Short messages over the current screen. Each toast expires on its own
// timer; the newest few are kept, oldest first. Toasts are shown only while a
// screen is present: without one, show() does nothing and says so.
//
// For the QML overlay:
//   toasts         (QStringList, read-only) the texts to show now, oldest first
//   screenPresent  (bool, read-write) set true by the root view while a
//                  screen is on show; false clears the toasts
//   show(text, durationMs = 2000) -> bool
//   dismissAll()
class ToastService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList toasts READ toasts NOTIFY toastsChanged)
    Q_PROPERTY(
        bool screenPresent READ screenPresent WRITE setScreenPresent NOTIFY screenPresentChanged)

public:
    static constexpr int kDefaultDurationMs = 2000;
    static constexpr int kMaxShown = 3;

    explicit ToastService(QObject* parent = nullptr);

    // The registry's instance, owned by C++.
    static ToastService* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Shows the text for the given time. False (and nothing shown) without a
    // screen or for an empty text.
    Q_INVOKABLE bool show(const QString& text, int durationMs = kDefaultDurationMs);
    Q_INVOKABLE void dismissAll();

    QStringList toasts() const;
    bool screenPresent() const { return m_screenPresent; }
    void setScreenPresent(bool present);

Q_SIGNALS:
    void toastsChanged();
    void screenPresentChanged();

private:
    struct Toast
    {
        quint64 id;
        QString text;
    };

    void expire(quint64 id);

    QList<Toast> m_toasts;
    quint64 m_nextId = 0;
    bool m_screenPresent = false;
};

// Shows the text through the registered ToastService; nothing without one.
void showToast(const QString& text);
