#pragma once

#include "bean/optional_variant.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

// The core's general settings as it reports them. Every member may be
// empty: a value the core gives in a form that does not convert is left out
// rather than guessed.
class ClashConfigEntity
{
    Q_GADGET
    Q_PROPERTY(QVariant port READ portValue CONSTANT)
    Q_PROPERTY(QVariant socksPort READ socksPortValue CONSTANT)
    Q_PROPERTY(QVariant redirPort READ redirPortValue CONSTANT)
    Q_PROPERTY(QVariant tproxyPort READ tproxyPortValue CONSTANT)
    Q_PROPERTY(QVariant mixedPort READ mixedPortValue CONSTANT)
    Q_PROPERTY(QVariant allowLan READ allowLanValue CONSTANT)
    Q_PROPERTY(QVariant bindAddress READ bindAddressValue CONSTANT)
    Q_PROPERTY(QVariant mode READ modeValue CONSTANT)
    Q_PROPERTY(QVariant logLevel READ logLevelValue CONSTANT)
    Q_PROPERTY(QVariant ipv6 READ ipv6Value CONSTANT)

public:
    static constexpr std::string_view jsonTypeName = "ClashConfigEntity";

    std::optional<qint64> port;
    std::optional<qint64> socksPort;
    std::optional<qint64> redirPort;
    std::optional<qint64> tproxyPort;
    std::optional<qint64> mixedPort;
    std::optional<std::vector<nlohmann::ordered_json>> authentication;
    std::optional<bool> allowLan;
    std::optional<QString> bindAddress;
    std::optional<QString> mode;
    std::optional<QString> logLevel;
    std::optional<bool> ipv6;

    // Never fails: unconvertible values (and a non-object) leave members empty.
    static ClashConfigEntity fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    // toJson() with every "authentication" entry masked: the entries are
    // proxy credentials and must not reach a log line.
    nlohmann::ordered_json toLogJson() const;

    QVariant portValue() const { return optionalVariant(port); }
    QVariant socksPortValue() const { return optionalVariant(socksPort); }
    QVariant redirPortValue() const { return optionalVariant(redirPort); }
    QVariant tproxyPortValue() const { return optionalVariant(tproxyPort); }
    QVariant mixedPortValue() const { return optionalVariant(mixedPort); }
    QVariant allowLanValue() const { return optionalVariant(allowLan); }
    QVariant bindAddressValue() const { return optionalVariant(bindAddress); }
    QVariant modeValue() const { return optionalVariant(mode); }
    QVariant logLevelValue() const { return optionalVariant(logLevel); }
    QVariant ipv6Value() const { return optionalVariant(ipv6); }
};

Q_DECLARE_METATYPE(ClashConfigEntity)
