/*
 * Holds one plan as optional members and shows them to QML as read-only properties. fromJson
 * produces a Plan, and each property's getter passes its member through optionalVariant, so QML
 * gets the value itself or undefined. Empty and zero therefore stay apart: a price of 0 reaches
 * QML as 0, an empty one as undefined. A member added here stays invisible to QML until it has a
 * getter and a property line of its own.
 */
#pragma once

#include "bean/optional_variant.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// One plan on sale. Prices are integers in hundredths of the currency unit.
class Plan
{
    // CONSTANT properties have no change signal, so a binding does not follow a member that is
    // changed later; QML has to be given a new Plan value instead.
    Q_GADGET
    Q_PROPERTY(QVariant capacityLimit READ capacityLimitValue CONSTANT)
    Q_PROPERTY(QVariant content READ contentValue CONSTANT)
    Q_PROPERTY(QVariant createdAt READ createdAtValue CONSTANT)
    Q_PROPERTY(QVariant groupId READ groupIdValue CONSTANT)
    Q_PROPERTY(QVariant halfYearPrice READ halfYearPriceValue CONSTANT)
    Q_PROPERTY(QVariant id READ idValue CONSTANT)
    Q_PROPERTY(QVariant monthPrice READ monthPriceValue CONSTANT)
    Q_PROPERTY(QVariant name READ nameValue CONSTANT)
    Q_PROPERTY(QVariant onetimePrice READ onetimePriceValue CONSTANT)
    Q_PROPERTY(QVariant quarterPrice READ quarterPriceValue CONSTANT)
    Q_PROPERTY(QVariant renew READ renewValue CONSTANT)
    Q_PROPERTY(QVariant resetPrice READ resetPriceValue CONSTANT)
    Q_PROPERTY(QVariant resetTrafficMethod READ resetTrafficMethodValue CONSTANT)
    Q_PROPERTY(QVariant show READ showValue CONSTANT)
    Q_PROPERTY(QVariant sort READ sortValue CONSTANT)
    Q_PROPERTY(QVariant speedLimit READ speedLimitValue CONSTANT)
    Q_PROPERTY(QVariant threeYearPrice READ threeYearPriceValue CONSTANT)
    Q_PROPERTY(QVariant transferEnable READ transferEnableValue CONSTANT)
    Q_PROPERTY(QVariant twoYearPrice READ twoYearPriceValue CONSTANT)
    Q_PROPERTY(QVariant updatedAt READ updatedAtValue CONSTANT)
    Q_PROPERTY(QVariant yearPrice READ yearPriceValue CONSTANT)

public:
    std::optional<qint64> capacityLimit;
    std::optional<QString> content;
    std::optional<qint64> createdAt;
    std::optional<qint64> groupId;
    // As with the other prices, 1999 here stands for 19.99 currency units.
    std::optional<qint64> halfYearPrice;
    std::optional<qint64> id;
    std::optional<qint64> monthPrice;
    std::optional<QString> name;
    std::optional<qint64> onetimePrice;
    std::optional<qint64> quarterPrice;
    std::optional<qint64> renew;
    std::optional<qint64> resetPrice;
    std::optional<qint64> resetTrafficMethod;
    // An integer and not a bool. In a QML condition both 0 and undefined count as false, so code
    // that must tell them apart has to compare with undefined.
    std::optional<qint64> show;
    std::optional<qint64> sort;
    std::optional<qint64> speedLimit;
    std::optional<qint64> threeYearPrice;
    // QML turns a qint64 into a JavaScript number, which is exact only up to 2^53
    // (9007199254740992).
    std::optional<qint64> transferEnable;
    std::optional<qint64> twoYearPrice;
    std::optional<qint64> updatedAt;
    std::optional<qint64> yearPrice;

    // Throws JsonTypeError when a value has the wrong type; keys that are
    // not members are ignored.
    static Plan fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // The getters build a new QVariant on each read, so what QML holds is a copy and not a view of
    // the member.
    QVariant capacityLimitValue() const { return optionalVariant(capacityLimit); }
    QVariant contentValue() const { return optionalVariant(content); }
    QVariant createdAtValue() const { return optionalVariant(createdAt); }
    QVariant groupIdValue() const { return optionalVariant(groupId); }
    QVariant halfYearPriceValue() const { return optionalVariant(halfYearPrice); }
    QVariant idValue() const { return optionalVariant(id); }
    QVariant monthPriceValue() const { return optionalVariant(monthPrice); }
    QVariant nameValue() const { return optionalVariant(name); }
    QVariant onetimePriceValue() const { return optionalVariant(onetimePrice); }
    QVariant quarterPriceValue() const { return optionalVariant(quarterPrice); }
    QVariant renewValue() const { return optionalVariant(renew); }
    QVariant resetPriceValue() const { return optionalVariant(resetPrice); }
    QVariant resetTrafficMethodValue() const { return optionalVariant(resetTrafficMethod); }
    QVariant showValue() const { return optionalVariant(show); }
    QVariant sortValue() const { return optionalVariant(sort); }
    QVariant speedLimitValue() const { return optionalVariant(speedLimit); }
    QVariant threeYearPriceValue() const { return optionalVariant(threeYearPrice); }
    QVariant transferEnableValue() const { return optionalVariant(transferEnable); }
    QVariant twoYearPriceValue() const { return optionalVariant(twoYearPrice); }
    QVariant updatedAtValue() const { return optionalVariant(updatedAt); }
    QVariant yearPriceValue() const { return optionalVariant(yearPrice); }
};

// Lets a Plan travel inside a QVariant. It has to stand after the complete class and at global
// scope, and needs Plan to remain default-constructible and copyable.
Q_DECLARE_METATYPE(Plan)
