#include "base/service_registry.h"
#include "main/start_up.h"
#include "service/autostart_service.h"
#include "service/notification_service.h"
#include "session_fixture.h"

namespace {

// Start-up registers the notification service with the session services and,
// on desktop, the autostart service last; both stay for the process's life.
class StartUpRegistrationTest : public SessionFixture
{
protected:
    StartUpRegistrationTest() { PreferenceStore::setInstance(&store); }
    ~StartUpRegistrationTest() override { PreferenceStore::setInstance(nullptr); }
};

TEST_F(StartUpRegistrationTest, NotificationAndAutostartServicesAreRegistered)
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    registry.clear();
    networkDown();
    EXPECT_FALSE(runTask(initAppService()));

    auto* notifications = registry.find<NotificationService>();
    ASSERT_NE(notifications, nullptr);
    EXPECT_EQ(notifications->nextNotificationId(), 0);
    ASSERT_TRUE(isDesktop());
    auto* autostart = registry.find<AutostartService>();
    ASSERT_NE(autostart, nullptr);
    EXPECT_FALSE(autostart->launchAtLogin()) << "no autostart entry in a fresh home";
    EXPECT_FALSE(registry.remove<NotificationService>());

    // A second run keeps the instances registered the first time.
    runTask(initAppService());
    EXPECT_EQ(registry.find<NotificationService>(), notifications);
    EXPECT_EQ(registry.find<AutostartService>(), autostart);
}

} // namespace
