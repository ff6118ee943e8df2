#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PanelService;

// The shop's view of the plan service: the plans on sale, in the service's
// order, following every change, and what to show while there are none
// (loading, nothing on sale, or a failure with a retry). Empty while no plan
// service is registered.
class ShopPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Plan records, one per card.
    Q_PROPERTY(QVariantList plans READ plans NOTIFY plansChanged)
    // Without plans: one of "loading", "failed", "empty"; "" with plans.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The sentence for that status, in the current language.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)

public:
    explicit ShopPageState(QObject* parent = nullptr);

    QVariantList plans() const;
    QString status() const;
    QString statusText() const;

    // Asks the panel again after a failure.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void plansChanged();
    void statusChanged();

private:
    QPointer<PanelService> m_panel;
};
