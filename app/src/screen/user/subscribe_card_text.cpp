/*
 * Works out the card's expiry sentence and traffic usage from a subscription record. The expiry is
 * compared in milliseconds, but the days left are counted between local midnights, so the time of
 * day does not matter. Missing traffic figures count as 0.
 */
#include "subscribe_card_text.h"

#include "screen/shop/decimal_text.h"
#include "translation/clash_translation.h"

#include <algorithm>
#include <cmath>

namespace {

QDateTime startOfDay(const QDateTime& instant, const QTimeZone& zone)
{
    return instant.toTimeZone(zone).date().startOfDay(zone);
}

double gibibytes(qint64 bytes)
{
    return double(bytes) / 1024 / 1024 / 1024;
}

} // namespace

int daysBetween(const QDateTime& from, const QDateTime& to, const QTimeZone& zone)
{
    // Across a 23-hour day, two calendar days are 47 hours; 47 / 24 is about 1.96 and rounds to 2.
    const qint64 hours = startOfDay(from, zone).secsTo(startOfDay(to, zone)) / 3600;
    return int(std::round(double(hours) / 24));
}

SubscribeDesc getDesc(const Subscribe& subscribe, qint64 nowMs, const QTimeZone& zone)
{
    if (!subscribe.expiredAt)
        return {translated(QStringLiteral("长期有效")), false};
    const qint64 expiryMs = *subscribe.expiredAt * 1000;
    // The exact moment of expiry already counts as expired, which matches the refresh scheduled
    // for it.
    if (expiryMs - nowMs < 1)
        return {translated(QStringLiteral("已到期")), true};

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, zone);
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(expiryMs, zone);
    const ClashTranslations& translations = ClashTranslations::instance();
    // An expiry later on the same day reads as 0 days left.
    QString text = translations.translate(
        QStringLiteral("于 @date 到期，距离到期还有 @days 天。"),
        {{QStringLiteral("date"), expiry.toString(QStringLiteral("yyyy/MM/dd"))},
         {QStringLiteral("days"), QString::number(daysBetween(now, expiry, zone))}});
    if (subscribe.resetDay)
        text += translations.translate(
            QStringLiteral("已用流量将在 @reset 日后重置"),
            {{QStringLiteral("reset"), QString::number(*subscribe.resetDay)}});
    return {text, false};
}

SubscribeProgress getProgress(const Subscribe& subscribe)
{
    const qint64 used = subscribe.d.value_or(0) + subscribe.u.value_or(0);
    const qint64 total = subscribe.transferEnable.value_or(0);
    SubscribeProgress progress;
    // Avoids dividing by a zero allowance. Use beyond the allowance fills the bar at 1.0, while
    // the line below still gives the real figure.
    if (total > 0)
        progress.ratio = std::clamp(double(used) / double(total), 0.0, 1.0);
    else
        progress.ratio = used > 0 ? 1.0 : 0.0;
    progress.line = ClashTranslations::instance().translate(
        QStringLiteral("已用 @used GB / 总计 @total GB"),
        {{QStringLiteral("used"), QString::number(gibibytes(used), 'f', 2)},
         {QStringLiteral("total"), shortestDecimal(gibibytes(total))}});
    return progress;
}
