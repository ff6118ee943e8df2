#pragma once

#include "bean/sub_plan.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

// A plan card's texts and its purchase action. The card view shows the texts
// and calls _onPressed() when the card or its button is pressed.
class PlanCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The Plan record shown.
    Q_PROPERTY(QVariant plan READ planValue WRITE setPlanValue NOTIFY planChanged)
    Q_PROPERTY(QString name READ name NOTIFY planChanged)
    Q_PROPERTY(QString amount READ amount NOTIFY planChanged)
    Q_PROPERTY(QString period READ period NOTIFY planChanged)
    Q_PROPERTY(QString content READ content NOTIFY planChanged)

public:
    explicit PlanCardState(QObject* parent = nullptr);

    QVariant planValue() const { return m_planValue; }
    void setPlanValue(const QVariant& value);
    const std::optional<Plan>& plan() const { return m_plan; }

    QString name() const;
    QString amount() const;
    QString period() const;
    QString content() const;

    // Opens the plan's purchase page signed in; presses while a window is
    // open open further windows.
    Q_INVOKABLE void _onPressed();

    // The panel address followed by "/#/plan/" and the id; empty when no
    // panel address can be found.
    static QCoro::Task<std::optional<QString>> getPlanUrl(qint64 id);
    // The purchase page in a web view window (or the default browser), and
    // the hint once that window closes.
    QCoro::Task<void> _launchDesktopWebView();

Q_SIGNALS:
    void planChanged();

private:
    QVariant m_planValue;
    std::optional<Plan> m_plan;
};
