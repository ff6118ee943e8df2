#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PanelService;

// The shop's view of the plan service: the plans on sale, in the service's
// order, following every change. Empty while no plan service is registered.
class ShopPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Plan records, one per card.
    Q_PROPERTY(QVariantList plans READ plans NOTIFY plansChanged)

public:
    explicit ShopPageState(QObject* parent = nullptr);

    QVariantList plans() const;

Q_SIGNALS:
    void plansChanged();

private:
    QPointer<PanelService> m_panel;
};
