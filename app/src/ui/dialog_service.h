#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace detail {

// One asked-for dialog; `answered` carries the chosen button index or -1.
class DialogRequest : public QObject
{
    Q_OBJECT

public:
    DialogRequest(QString title, QString text, QStringList buttons)
        : m_title(std::move(title)), m_text(std::move(text)), m_buttons(std::move(buttons))
    {}

    QString m_title;
    QString m_text;
    QStringList m_buttons;

Q_SIGNALS:
    void answered(int index);
};

} // namespace detail

// Modal dialogs, one at a time: a request made while one is open waits in
// line and is shown when the open one is answered.
//
// For the QML overlay (shows the current dialog while isDialogOpen):
//   isDialogOpen  (bool)         a dialog is on show
//   title, text   (QString)      of the dialog on show
//   buttons       (QStringList)  button labels, in order
//   queued        (int)          dialogs waiting behind it
//   choose(index)                a button was pressed
//   dismiss()                    closed without a choice (tap outside, Esc)
class DialogService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDialogOpen READ isDialogOpen NOTIFY dialogChanged)
    Q_PROPERTY(QString title READ title NOTIFY dialogChanged)
    Q_PROPERTY(QString text READ text NOTIFY dialogChanged)
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY dialogChanged)
    Q_PROPERTY(int queued READ queued NOTIFY dialogChanged)

public:
    explicit DialogService(QObject* parent = nullptr);
    // Dialogs still open or waiting complete with -1.
    ~DialogService() override;

    // The registry's instance, owned by C++.
    static DialogService* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Completes with the index of the pressed button, or -1 when dismissed.
    QCoro::Task<int> show(QString title, QString text, QStringList buttons);

    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void dismiss();

    bool isDialogOpen() const { return m_current != nullptr; }
    QString title() const;
    QString text() const;
    QStringList buttons() const;
    int queued() const { return int(m_waiting.size()); }

Q_SIGNALS:
    void dialogChanged();

private:
    void answer(int index);

    std::shared_ptr<detail::DialogRequest> m_current;
    std::deque<std::shared_ptr<detail::DialogRequest>> m_waiting;
};
