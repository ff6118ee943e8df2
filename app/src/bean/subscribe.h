#pragma once

#include "bean/optional_variant.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The account's subscription. `plan` is kept exactly as the panel sent it
// and written back unchanged.
class Subscribe
{
    Q_GADGET
    Q_PROPERTY(QVariant d READ dValue CONSTANT)
    Q_PROPERTY(QVariant u READ uValue CONSTANT)
    Q_PROPERTY(QVariant email READ emailValue CONSTANT)
    Q_PROPERTY(QVariant expiredAt READ expiredAtValue CONSTANT)
    Q_PROPERTY(QVariant planName READ planName CONSTANT)
    Q_PROPERTY(QVariant planId READ planIdValue CONSTANT)
    Q_PROPERTY(QVariant resetDay READ resetDayValue CONSTANT)
    Q_PROPERTY(QVariant subscribeUrl READ subscribeUrlValue CONSTANT)
    Q_PROPERTY(QVariant transferEnable READ transferEnableValue CONSTANT)

public:
    std::optional<qint64> d;
    std::optional<qint64> u;
    std::optional<QString> email;
    std::optional<qint64> expiredAt;
    std::optional<nlohmann::ordered_json> plan;
    std::optional<qint64> planId;
    std::optional<qint64> resetDay;
    std::optional<QString> subscribeUrl;
    std::optional<QString> token;
    std::optional<qint64> transferEnable;
    std::optional<QString> uuid;

    // Throws JsonTypeError when a value has the wrong type.
    static Subscribe fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // The plan's "name" when the plan is an object holding a text there.
    QVariant planName() const;

    QVariant dValue() const { return optionalVariant(d); }
    QVariant uValue() const { return optionalVariant(u); }
    QVariant emailValue() const { return optionalVariant(email); }
    QVariant expiredAtValue() const { return optionalVariant(expiredAt); }
    QVariant planIdValue() const { return optionalVariant(planId); }
    QVariant resetDayValue() const { return optionalVariant(resetDay); }
    QVariant subscribeUrlValue() const { return optionalVariant(subscribeUrl); }
    QVariant transferEnableValue() const { return optionalVariant(transferEnable); }
};

Q_DECLARE_METATYPE(Subscribe)
