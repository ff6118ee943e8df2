/*
 * Checks the loading indicator's counting: show() and hide() nest, and the indicator is visible
 * while the depth is above zero. It needs a screen, without which show() is refused.
 */
#include "ui/loading_service.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(LoadingServiceTest, RefusesWithoutAScreen)
{
    LoadingService loading;
    EXPECT_FALSE(loading.show());
    EXPECT_FALSE(loading.isVisible());
    EXPECT_EQ(loading.depth(), 0);
}

TEST(LoadingServiceTest, NestedCallsShowUntilTheLastHide)
{
    LoadingService loading;
    loading.setScreenPresent(true);
    QSignalSpy visible(&loading, &LoadingService::visibleChanged);

    EXPECT_TRUE(loading.show());
    EXPECT_TRUE(loading.show());
    loading.hide();
    EXPECT_TRUE(loading.isVisible());
    loading.hide();
    EXPECT_FALSE(loading.isVisible());
    // Two shows and two hides give two signals: one when the depth leaves zero, one when it
    // returns.
    EXPECT_EQ(visible.count(), 2); // only the edges

    // A stray hide does not leave a debt that swallows the next show.
    loading.hide();
    EXPECT_TRUE(loading.show());
    EXPECT_TRUE(loading.isVisible());
}

TEST(LoadingServiceTest, ScreenGoingAwayTakesTheIndicator)
{
    LoadingService loading;
    loading.setScreenPresent(true);
    loading.show();
    loading.show();
    // Clears both levels at once, without waiting for the matching hides.
    loading.setScreenPresent(false);
    EXPECT_FALSE(loading.isVisible());
    EXPECT_EQ(loading.depth(), 0);
}
