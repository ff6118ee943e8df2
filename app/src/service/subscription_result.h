#pragma once

#include <QString>
#include <optional>

// The outcome of a subscription download: the document's text and whether it
// came from the cache, or a user-readable reason why there is none.
struct SubscriptionResult
{
    bool isSuccess = false;
    std::optional<QString> content;
    bool fromCache = false;
    std::optional<QString> error;

    static SubscriptionResult success(QString content, bool fromCache)
    {
        return {true, std::move(content), fromCache, std::nullopt};
    }
    static SubscriptionResult failure(QString error)
    {
        return {false, std::nullopt, false, std::move(error)};
    }
};
