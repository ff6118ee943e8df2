/*
 * Carries the account's data from JSON to QML and to log text. fromJson produces the object with
 * its optional members, the getters turn an empty one into undefined for the read-only properties,
 * and toString writes the object out through toJson.
 */
#pragma once

#include "bean/optional_variant.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The signed-in account as the panel describes it. Every member may be
// empty; the JSON form keeps the members' order.
class UserInfo
{
    // A gadget is copied by value and sends no signals: a UserInfo already handed to QML does not
    // change when another copy does.
    Q_GADGET
    Q_PROPERTY(QVariant email READ emailValue CONSTANT)
    Q_PROPERTY(QVariant transferEnable READ transferEnableValue CONSTANT)
    Q_PROPERTY(QVariant createdAt READ createdAtValue CONSTANT)
    Q_PROPERTY(QVariant expiredAt READ expiredAtValue CONSTANT)
    Q_PROPERTY(QVariant commissionBalance READ commissionBalanceValue CONSTANT)
    Q_PROPERTY(QVariant planId READ planIdValue CONSTANT)
    Q_PROPERTY(QVariant uuid READ uuidValue CONSTANT)
    Q_PROPERTY(QVariant avatarUrl READ avatarUrlValue CONSTANT)
    Q_PROPERTY(QVariant lastLoginAt READ lastLoginAtValue CONSTANT)

public:
    std::optional<QString> email;
    std::optional<qint64> transferEnable;
    std::optional<qint64> createdAt;
    std::optional<qint64> expiredAt;
    // May be 0 as well as empty; QML sees 0 and undefined, which both count as false in a
    // condition.
    std::optional<qint64> commissionBalance;
    std::optional<qint64> planId;
    std::optional<QString> uuid;
    std::optional<QString> avatarUrl;
    std::optional<qint64> lastLoginAt;

    // Throws JsonTypeError when a value has the wrong type.
    static UserInfo fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    // Compact JSON text, the form written into log lines.
    QString toString() const;

    QVariant emailValue() const { return optionalVariant(email); }
    QVariant transferEnableValue() const { return optionalVariant(transferEnable); }
    QVariant createdAtValue() const { return optionalVariant(createdAt); }
    QVariant expiredAtValue() const { return optionalVariant(expiredAt); }
    QVariant commissionBalanceValue() const { return optionalVariant(commissionBalance); }
    QVariant planIdValue() const { return optionalVariant(planId); }
    QVariant uuidValue() const { return optionalVariant(uuid); }
    QVariant avatarUrlValue() const { return optionalVariant(avatarUrl); }
    QVariant lastLoginAtValue() const { return optionalVariant(lastLoginAt); }
};

// Makes UserInfo storable in a QVariant, which holds a copy, so the class must stay copyable and
// default-constructible.
Q_DECLARE_METATYPE(UserInfo)
