#pragma once

#include "bean/subscribe.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The subscription card's texts for one Subscribe record, and its "购买订阅"
// action. Without a plan the card shows only its heading and that button.
// The expiry sentence and the expired flag follow the clock: they are worked
// out afresh at the next local midnight (the days left change) or at the
// expiry itself, whichever comes first, and whenever the card is shown.
class SubscribeCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The Subscribe record shown (undefined: none).
    Q_PROPERTY(
        QVariant subscribe READ subscribeValue WRITE setSubscribeValue NOTIFY subscribeChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY subscribeChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY subscribeChanged)
    Q_PROPERTY(QString desc READ desc NOTIFY subscribeChanged)
    Q_PROPERTY(bool expired READ expired NOTIFY subscribeChanged)
    Q_PROPERTY(double progress READ progress NOTIFY subscribeChanged)
    Q_PROPERTY(QString usage READ usage NOTIFY subscribeChanged)

public:
    explicit SubscribeCardState(QObject* parent = nullptr);

    QVariant subscribeValue() const { return m_value; }
    void setSubscribeValue(const QVariant& value);

    bool hasPlan() const;
    QString planName() const;
    QString desc() const;
    bool expired() const;
    double progress() const;
    QString usage() const;

    // Switches the main screen to the shop tab.
    Q_INVOKABLE bool buySubscription();
    // The card is shown again: texts for the time now.
    Q_INVOKABLE void refresh();

    // How long until the texts may read differently: to the next local
    // midnight, or to the expiry when that comes first (never below 1 ms).
    static qint64 msUntilNextRefresh(const QDateTime& now, std::optional<qint64> expiredAtSeconds);
    // The scheduled refresh; inactive without a plan.
    const QTimer& clock() const { return m_clock; }

Q_SIGNALS:
    void subscribeChanged();

private:
    void schedule();

    QVariant m_value;
    std::optional<Subscribe> m_subscribe;
    QTimer m_clock;
};
