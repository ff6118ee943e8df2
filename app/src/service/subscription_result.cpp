/*
 * Reads two subscription headers into typed values. The usage header is taken part by part, so an
 * unreadable part is skipped without spoiling the others.
 */
#include "service/subscription_result.h"

#include <QList>
#include <cmath>

std::optional<SubscriptionUsage> SubscriptionUsage::parse(const QByteArray& header)
{
    SubscriptionUsage usage;
    bool any = false;
    for (const QByteArray& part : header.split(';')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = part.left(equals).trimmed().toLower();
        bool ok = false;
        const qint64 value = part.mid(equals + 1).trimmed().toLongLong(&ok);
        if (!ok || value < 0)
            continue;
        if (name == "upload")
            usage.upload = value;
        else if (name == "download")
            usage.download = value;
        else if (name == "total")
            usage.total = value;
        else if (name == "expire" && value > 0)
            usage.expire = value;
        else
            continue;
        // Reached only when a field was stored: "expire=0" alone takes the else branch above and
        // gives nullopt, not a usage of zeros.
        any = true;
    }
    return any ? std::optional(usage) : std::nullopt;
}

std::optional<double> parseUpdateInterval(const QByteArray& header)
{
    bool ok = false;
    const double hours = header.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(hours) || hours <= 0)
        return std::nullopt;
    return hours;
}
