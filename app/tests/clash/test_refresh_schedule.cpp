/*
 * Checks the waits a RefreshSchedule gives after each outcome and the bounds on its period. One
 * table of outcomes is played into a single schedule, so each expected wait depends on the rows
 * before it; the other builds a new schedule per row. No time has to pass, because nextDelay() is
 * read right after an outcome is reported.
 */
#include "service/refresh_schedule.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr qint64 kMinute = RefreshSchedule::kMinimumMs;
constexpr qint64 kHour = 60 * kMinute;

} // namespace

TEST(RefreshScheduleTest, SuccessWaitsAPeriodAndFailuresBackOff)
{
    RefreshSchedule schedule(12 * kHour);
    EXPECT_FALSE(schedule.isActive());

    struct Step
    {
        bool success;
        qint64 wait;
    };
    // Order matters: failures in a row wait 1, 2, 4 and 8 minutes, and the success after them
    // starts the doubling over, so the last row waits 1 minute again.
    const Step steps[] = {
        {true, 12 * kHour},   {false, kMinute},   {false, 2 * kMinute}, {false, 4 * kMinute},
        {false, 8 * kMinute}, {true, 12 * kHour}, {false, kMinute},
    };
    for (const Step& step : steps) {
        step.success ? schedule.succeeded() : schedule.failed();
        EXPECT_EQ(schedule.nextDelay(), step.wait);
        EXPECT_TRUE(schedule.isActive());
    }
    // Unbounded doubling would pass the 720-minute period at the eleventh failure in a row (2^10 =
    // 1024 minutes), so forty more reach the cap with room to spare.
    for (int i = 0; i < 40; ++i)
        schedule.failed();
    EXPECT_EQ(schedule.nextDelay(), 12 * kHour) << "backing off never goes past the period";
    schedule.stop();
    EXPECT_FALSE(schedule.isActive());
    schedule.failed();
    EXPECT_EQ(schedule.nextDelay(), kMinute) << "a stop forgets the failures";
}

TEST(RefreshScheduleTest, PeriodsAreBounded)
{
    struct Case
    {
        qint64 asked;
        qint64 kept;
    };
    // Small values rise to the minimum, even a positive one such as 3600, and 2^40 is cut to the
    // largest int.
    const Case cases[] = {
        {0, kMinute},
        {-5, kMinute},
        {3600, kMinute},
        {90 * kMinute, 90 * kMinute},
        {qint64(1) << 40, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        RefreshSchedule schedule(c.asked);
        EXPECT_EQ(schedule.period(), c.kept);
        schedule.setPeriod(c.asked);
        EXPECT_EQ(schedule.period(), c.kept);
        schedule.succeeded();
        EXPECT_EQ(schedule.nextDelay(), c.kept);
    }
}
