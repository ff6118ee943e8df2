#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <optional>

// The account's usage as a subscription server states it in the
// "subscription-userinfo" header: "upload=…; download=…; total=…; expire=…"
// (bytes, and seconds since 1970 for the expiry).
struct SubscriptionUsage
{
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    std::optional<qint64> expire;

    // nullopt when no field can be read.
    static std::optional<SubscriptionUsage> parse(const QByteArray& header);
    bool operator==(const SubscriptionUsage&) const = default;
};

// The outcome of a subscription download: the document's text and whether it
// came from the cache, or a user-readable reason why there is none.
struct SubscriptionResult
{
    bool isSuccess = false;
    std::optional<QString> content;
    bool fromCache = false;
    std::optional<QString> error;
    // From a download's headers: how often the server wants the document
    // fetched ("profile-update-interval", hours) and the account's usage.
    std::optional<double> updateIntervalHours;
    std::optional<SubscriptionUsage> usage;

    static SubscriptionResult success(QString content, bool fromCache)
    {
        return {true, std::move(content), fromCache, std::nullopt, std::nullopt, std::nullopt};
    }
    static SubscriptionResult failure(QString error)
    {
        return {false, std::nullopt, false, std::move(error), std::nullopt, std::nullopt};
    }
};

Q_DECLARE_METATYPE(SubscriptionUsage)

// "profile-update-interval": a positive number of hours; nullopt otherwise.
std::optional<double> parseUpdateInterval(const QByteArray& header);
