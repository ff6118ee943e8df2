#pragma once

#include "bean/subscribe.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// What the subscription card writes about one subscription. Every function
// takes the clock and the time zone, so the card and its tests agree.

// Whole calendar days from one instant to another in the given zone: both
// are moved to midnight of their day, the hours between them (truncated)
// are divided by 24 and rounded, so 23- and 25-hour days still count as one.
int daysBetween(const QDateTime& from, const QDateTime& to,
                const QTimeZone& zone = QTimeZone::systemTimeZone());

struct SubscribeDesc
{
    QString text;
    // "已到期": the card shows it in red.
    bool expired = false;
};

// "长期有效" without an expiry, "已到期" once it has passed, else the date
// and the days left; the reset clause is left out when the reset day is
// unknown. `nowMs` is the time in whole milliseconds since 1970.
SubscribeDesc getDesc(const Subscribe& subscribe, qint64 nowMs,
                      const QTimeZone& zone = QTimeZone::systemTimeZone());

struct SubscribeProgress
{
    // Used over allowed, for the bar (0..1; without an allowance the bar is
    // empty until something is used, then full).
    double ratio = 0;
    // "已用 1.50 GB / 总计 100.0 GB".
    QString line;
};

SubscribeProgress getProgress(const Subscribe& subscribe);
