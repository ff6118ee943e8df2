#include "screen/user/subscribe_card_state.h"
#include "test_env.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The card's texts read differently at the next local midnight (the days
// left) and at the expiry itself (expired): the card works them out again at
// whichever comes first.
TEST(SubscribeCardClock, NextRefreshAtMidnightOrTheExpiry)
{
    const QDateTime evening(QDate(2025, 3, 1), QTime(23, 30));
    const qint64 toMidnight = 30 * 60 * 1000;
    const struct
    {
        const char* what;
        std::optional<qint64> expiresIn; // seconds from `evening`
        qint64 wait;
    } cases[] = {
        {"no expiry", std::nullopt, toMidnight},
        {"expires in ten days", 10 * 86400, toMidnight},
        {"expires before midnight", 600, 600 * 1000},
        {"expires just after midnight", 1800 + 60, toMidnight},
        {"expired already", -60, toMidnight},
        {"expires this very second", 0, toMidnight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<qint64> expiry;
        if (c.expiresIn)
            expiry = evening.toSecsSinceEpoch() + *c.expiresIn;
        EXPECT_EQ(SubscribeCardState::msUntilNextRefresh(evening, expiry), c.wait);
    }
    // At midnight itself the next one is a whole day away, never 0.
    EXPECT_EQ(SubscribeCardState::msUntilNextRefresh(QDateTime(QDate(2025, 3, 2), QTime(0, 0)),
                                                     std::nullopt),
              24 * 3600 * 1000);
}

// The card keeps its clock only while it shows a plan, and a refresh (the
// clock, or the page shown again) tells the view to read the texts anew.
TEST(SubscribeCardClock, RefreshRedrawsAndReschedules)
{
    SubscribeCardState card;
    EXPECT_FALSE(card.clock().isActive());

    Subscribe withPlan;
    withPlan.planId = 1;
    withPlan.expiredAt = QDateTime::currentSecsSinceEpoch() + 3600;
    card.setSubscribeValue(QVariant::fromValue(withPlan));
    EXPECT_TRUE(card.clock().isActive());
    EXPECT_LE(card.clock().remainingTime(), 3600 * 1000);

    QSignalSpy redraws(&card, &SubscribeCardState::subscribeChanged);
    card.refresh();
    EXPECT_EQ(redraws.size(), 1);
    EXPECT_TRUE(card.clock().isActive());

    // The expiry passes while the card is on show: the clock redraws it, and
    // the text then reads "已到期".
    Subscribe soon = withPlan;
    soon.expiredAt = QDateTime::currentSecsSinceEpoch() + 1;
    card.setSubscribeValue(QVariant::fromValue(soon));
    EXPECT_FALSE(card.expired());
    redraws.clear();
    ASSERT_TRUE(waitUntil([&] { return !redraws.isEmpty(); }, 10000));
    EXPECT_TRUE(card.expired());
    EXPECT_EQ(card.desc(), QStringLiteral("已到期"));

    card.setSubscribeValue(QVariant());
    EXPECT_FALSE(card.clock().isActive());
}

} // namespace
