/*
 * Checks how a tab index is bounded and how the service registry replaces its entries, with
 * TabController as the sample service for the registry tests. The index tests build their
 * controllers directly and share nothing. The registry tests work on a process-wide singleton, so
 * their fixture empties it after each test, and they use QPointer guards to see whether an
 * instance they handed over still exists.
 */
#include "base/service_registry.h"
#include "screen/main/tab_controller.h"

#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(TabControllerTest, AcceptsOnlyExistingTabs)
{
    struct Case
    {
        int index;
        bool accepted;
        int indexAfter;
        int signals;
    };
    // Three tabs make 0 to 2 the valid indices. Acceptance and signalling are separate: asking for
    // 0 at the start is accepted without a signal, while 3 is refused and leaves the index at 0.
    const Case cases[] = {
        {1, true, 1, 1},  {2, true, 2, 1},   {0, true, 0, 0}, // 0 is the start: no change
        {3, false, 0, 0}, {-1, false, 0, 0}, {100, false, 0, 0},
    };
    for (const Case& c : cases) {
        TabController tabs(3);
        QSignalSpy changed(&tabs, &TabController::currentIndexChanged);
        EXPECT_EQ(tabs.animateTo(c.index), c.accepted) << c.index;
        EXPECT_EQ(tabs.currentIndex(), c.indexAfter) << c.index;
        EXPECT_EQ(changed.count(), c.signals) << c.index;
    }
}

TEST(TabControllerTest, StartIndexIsKeptInRange)
{
    EXPECT_EQ(TabController(3, 2).currentIndex(), 2);
    // An out-of-range start is clamped, not refused: 7 becomes the last index, 2, and -1 becomes
    // 0.
    EXPECT_EQ(TabController(3, 7).currentIndex(), 2);
    EXPECT_EQ(TabController(3, -1).currentIndex(), 0);
}

class RegistryReplaceTest : public ::testing::Test
{
protected:
    void TearDown() override { ServiceRegistry::instance().clear(); }
};

TEST_F(RegistryReplaceTest, NewestControllerWinsAndTheOldOneIsDeleted)
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    auto first = std::make_unique<TabController>(3);
    // The guard has to be taken before the move, which leaves the unique_ptr null.
    QPointer<TabController> firstGuard = first.get();
    ASSERT_TRUE(registry.replace(std::move(first)));
    EXPECT_EQ(registry.find<TabController>(), firstGuard.data());

    auto second = std::make_unique<TabController>(3);
    TabController* secondRaw = second.get();
    ASSERT_TRUE(registry.replace(std::move(second)));
    EXPECT_EQ(registry.find<TabController>(), secondRaw);
    EXPECT_TRUE(firstGuard.isNull()) << "the replaced controller is deleted";
    EXPECT_TRUE(registry.remove<TabController>()) << "a replaceable entry stays removable";
}

TEST_F(RegistryReplaceTest, PermanentServiceIsNeverReplaced)
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    auto kept = std::make_unique<TabController>(3);
    TabController* keptRaw = kept.get();
    // An entry registered with put refuses a later replace, unlike one that came in through
    // replace itself.
    ASSERT_TRUE(registry.put(std::move(kept)));

    auto other = std::make_unique<TabController>(3);
    QPointer<TabController> otherGuard = other.get();
    EXPECT_FALSE(registry.replace(std::move(other)));
    EXPECT_EQ(registry.find<TabController>(), keptRaw);
    EXPECT_TRUE(otherGuard.isNull()) << "the refused instance is dropped, not leaked";
}

} // namespace
