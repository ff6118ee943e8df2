#pragma once

#include "bean/subscribe.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The subscription card's texts for one Subscribe record, and its "购买订阅"
// action. Without a plan the card shows only its heading and that button.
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

Q_SIGNALS:
    void subscribeChanged();

private:
    QVariant m_value;
    std::optional<Subscribe> m_subscribe;
};
