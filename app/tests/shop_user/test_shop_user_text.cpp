#include "bean/sub_plan.h"
#include "bean/subscribe.h"
#include "screen/shop/decimal_text.h"
#include "screen/shop/plan_card_text.h"
#include "screen/user/subscribe_card_text.h"
#include "screen/user/user_page_state.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

QTimeZone berlin()
{
    return QTimeZone(QByteArrayLiteral("Europe/Berlin"));
}

// A local Berlin wall-clock time, as that zone reads it.
QDateTime berlinTime(const char* local)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate);
    time.setTimeZone(berlin());
    return time;
}

} // namespace

TEST(PriceText, ShortestRoundTripWithPointZeroForWholeAmounts)
{
    const struct
    {
        qint64 hundredths;
        const char* text;
    } cases[] = {
        {1500, "15.0"},
        {1999, "19.99"},
        {10, "0.1"},
        {9900, "99.0"},
        {0, "0.0"},
        {1, "0.01"},
        {33, "0.33"},
        {123456789, "1234567.89"},
        {100000000000, "1000000000.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatYuan(c.hundredths), QString::fromLatin1(c.text)) << c.hundredths;
}

TEST(PriceText, ShortestDecimalNeverUsesAnExponent)
{
    EXPECT_EQ(shortestDecimal(5e10 / 1024 / 1024 / 1024), QStringLiteral("46.566128730773926"));
    EXPECT_EQ(shortestDecimal(1e22), QStringLiteral("10000000000000000000000.0"));
    EXPECT_EQ(shortestDecimal(0.000001), QStringLiteral("0.000001"));
}

TEST(PlanCardTextTest, PriceAndPeriodByWhichPricesThePlanHas)
{
    const struct
    {
        std::optional<qint64> month;
        std::optional<qint64> onetime;
        const char* amount;
        const char* period;
    } cases[] = {
        {1500, std::nullopt, "15.0", "月付"}, {std::nullopt, 9900, "99.0", "一次性"},
        {1999, 9900, "19.99", "月付"}, // both: the monthly price
        {std::nullopt, std::nullopt, "", ""}, {0, std::nullopt, "0.0", "月付"},
    };
    for (const auto& c : cases) {
        Plan plan;
        plan.monthPrice = c.month;
        plan.onetimePrice = c.onetime;
        const PlanCardText text = PlanCardText::of(plan);
        EXPECT_EQ(text.amount, QString::fromUtf8(c.amount)) << c.amount;
        EXPECT_EQ(text.period, QString::fromUtf8(c.period)) << c.amount;
    }
}

TEST(PlanCardTextTest, LineBreakMarkersAreRemovedNotReplaced)
{
    const struct
    {
        const char* content;
        const char* shown;
    } cases[] = {
        {"每月 100 GB<br/>不限设备", "每月 100 GB不限设备"},
        {"<br/><br/>a<br/>", "a"},
        {"<br>stays<br />too", "<br>stays<br />too"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanCardText::plainContent(QString::fromUtf8(c.content)),
                  QString::fromUtf8(c.shown));

    Plan plan;
    plan.name = QStringLiteral("标准版");
    plan.content = QStringLiteral("a<br/>b");
    const PlanCardText text = PlanCardText::of(plan);
    EXPECT_EQ(text.name, QStringLiteral("标准版"));
    EXPECT_EQ(text.content, QStringLiteral("ab"));
}

TEST(DaysBetween, CalendarDaysInAFixedZoneAcrossDaylightSaving)
{
    ASSERT_TRUE(berlin().isValid());
    const struct
    {
        const char* from;
        const char* to;
        int days;
    } cases[] = {
        {"2025-02-27T09:00:00", "2025-02-27T23:59:00", 0},  // later the same day
        {"2025-02-27T23:30:00", "2025-02-28T00:30:00", 1},  // an hour later, next day
        {"2025-03-30T10:00:00", "2025-03-31T01:00:00", 1},  // a 23-hour day
        {"2025-10-26T10:00:00", "2025-10-27T01:00:00", 1},  // a 25-hour day
        {"2025-03-29T12:00:00", "2025-03-31T12:00:00", 2},  // 47 hours of days
        {"2025-03-01T08:00:00", "2025-04-01T20:00:00", 31}, // a month over the change
        {"2025-10-01T00:00:00", "2025-11-01T00:00:00", 31},
        {"2025-03-31T10:00:00", "2025-03-30T10:00:00", -1}, // backwards over a 23-hour day
        {"2024-12-31T23:59:59", "2025-01-01T00:00:00", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daysBetween(berlinTime(c.from), berlinTime(c.to), berlin()), c.days)
            << c.from << " -> " << c.to;
}

TEST(DaysBetween, TheZoneDecidesWhichDayAnInstantBelongsTo)
{
    // 23:30 UTC is already the next day in Berlin.
    const QDateTime from =
        QDateTime::fromString(QStringLiteral("2025-06-01T12:00:00Z"), Qt::ISODate);
    const QDateTime to = QDateTime::fromString(QStringLiteral("2025-06-01T23:30:00Z"), Qt::ISODate);
    EXPECT_EQ(daysBetween(from, to, QTimeZone::utc()), 0);
    EXPECT_EQ(daysBetween(from, to, berlin()), 1);
}

TEST(SubscribeDescText, ExpirySentenceStates)
{
    const qint64 now = berlinTime("2025-02-27T10:00:00").toMSecsSinceEpoch();
    const qint64 nowSecs = now / 1000;
    const qint64 march1 = berlinTime("2025-03-01T00:00:00").toSecsSinceEpoch();
    const struct
    {
        std::optional<qint64> expiredAt;
        std::optional<qint64> resetDay;
        qint64 nowMs;
        const char* text;
        bool expired;
    } cases[] = {
        {std::nullopt, 5, now, "长期有效", false},
        {nowSecs, 5, now, "已到期", true},         // expires this very second
        {nowSecs - 86400, 5, now, "已到期", true}, // yesterday
        {nowSecs, 5, now - 1, "于 2025/02/27 到期，距离到期还有 0 天。已用流量将在 5 日后重置",
         false},
        {nowSecs + 3600, 12, now, "于 2025/02/27 到期，距离到期还有 0 天。已用流量将在 12 日后重置",
         false},
        {march1, 5, now, "于 2025/03/01 到期，距离到期还有 2 天。已用流量将在 5 日后重置", false},
        {march1, std::nullopt, now, "于 2025/03/01 到期，距离到期还有 2 天。", false},
    };
    for (const auto& c : cases) {
        Subscribe subscribe;
        subscribe.planId = 1;
        subscribe.expiredAt = c.expiredAt;
        subscribe.resetDay = c.resetDay;
        const SubscribeDesc desc = getDesc(subscribe, c.nowMs, berlin());
        EXPECT_EQ(desc.text, QString::fromUtf8(c.text));
        EXPECT_EQ(desc.expired, c.expired) << c.text;
    }
}

TEST(SubscribeUsageText, TwoNumberFormatsAndTheBar)
{
    const struct
    {
        std::optional<qint64> d;
        std::optional<qint64> u;
        std::optional<qint64> total;
        const char* line;
        double ratio;
    } cases[] = {
        {kGiB, kGiB / 2, 100 * kGiB, "已用 1.50 GB / 总计 100.0 GB", 0.015},
        {0, 0, 50000000000, "已用 0.00 GB / 总计 46.566128730773926 GB", 0.0},
        {std::nullopt, std::nullopt, 10 * kGiB, "已用 0.00 GB / 总计 10.0 GB", 0.0},
        {20 * kGiB, 0, 10 * kGiB, "已用 20.00 GB / 总计 10.0 GB", 1.0}, // over the allowance
        {0, 0, 0, "已用 0.00 GB / 总计 0.0 GB", 0.0},                   // no allowance, unused
        {kGiB, 0, 0, "已用 1.00 GB / 总计 0.0 GB", 1.0},                // no allowance, used
        {kGiB / 4, kGiB / 4, kGiB, "已用 0.50 GB / 总计 1.0 GB", 0.5},
    };
    for (const auto& c : cases) {
        Subscribe subscribe;
        subscribe.d = c.d;
        subscribe.u = c.u;
        subscribe.transferEnable = c.total;
        const SubscribeProgress progress = getProgress(subscribe);
        EXPECT_EQ(progress.line, QString::fromUtf8(c.line));
        EXPECT_DOUBLE_EQ(progress.ratio, c.ratio) << c.line;
    }
}

TEST(AvatarInitials, UpToTwoWordsOfTheNamePart)
{
    const struct
    {
        const char* email;
        const char* initials;
    } cases[] = {
        {"demo@corvel.local", "D"},
        {"jane.doe@corvel.local", "JD"},
        {"jane_mary.doe@x.io", "JM"},
        {"a-b+tag@x.io", "AB"},
        {"..x@x.io", "X"},
        {"李雷@x.io", "李"},
        {"😀smile@x.io", "😀"},
        {"", "?"},
        {"@x.io", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserPageState::initialsFor(QString::fromUtf8(c.email)),
                  QString::fromUtf8(c.initials))
            << c.email;
}

TEST(AvatarUrl, EmailOrNullAfterTheServiceAddress)
{
    const QString base = QStringLiteral("https://avatars.example/");
    const struct
    {
        const char* email;
        const char* url;
    } cases[] = {
        {"demo@corvel.local", "https://avatars.example/demo@corvel.local.png"},
        {"", "https://avatars.example/null.png"},
        {"a+b@x.io", "https://avatars.example/a+b@x.io.png"},
        // Characters that would start a query, fragment or path stay in the name.
        {"a?b#c/d@x.io", "https://avatars.example/a%3Fb%23c%2Fd@x.io.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserPageState::avatarUrlFor(base, QString::fromUtf8(c.email)),
                  QString::fromUtf8(c.url));
}
