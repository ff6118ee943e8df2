#include "base/service_registry.h"
#include "main/start_up.h"
#include "service/panel/panel_service.h"
#include "session_fixture.h"

namespace {

// Start-up registers the cache, session and plan services in that order and
// answers with the session's signed-in decision.
class StartUpServicesTest : public SessionFixture
{
protected:
    StartUpServicesTest() { PreferenceStore::setInstance(&store); }
    ~StartUpServicesTest() override { PreferenceStore::setInstance(nullptr); }
};

TEST_F(StartUpServicesTest, RegistersTheSessionServicesSignedOut)
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    registry.clear(); // start-up creates its own cache service
    networkDown();
    // Nothing in this test's home stores a token for the client.
    EXPECT_FALSE(runTask(initAppService()));
    EXPECT_TRUE(registry.isRegistered<SubscriptionCacheService>());
    EXPECT_TRUE(registry.isRegistered<UserService>());
    EXPECT_TRUE(registry.isRegistered<PanelService>());
    // Long-lived: removal is refused.
    EXPECT_FALSE(registry.remove<UserService>());
}

// A start-up that runs again keeps the registered instances and asks them.
TEST_F(StartUpServicesTest, RunAgainReusesTheRegisteredSession)
{
    networkDown();
    runTask(tokenStore().save(QStringLiteral("stored-token")));
    setPreference("cached_user_info", QStringLiteral("{\"email\":\"demo@corvel.local\"}"));
    UserService& users = registerUserService();
    runTask(users.init());

    EXPECT_TRUE(runTask(initAppService()));
    ServiceRegistry& registry = ServiceRegistry::instance();
    EXPECT_EQ(registry.find<UserService>(), &users);
    EXPECT_EQ(registry.find<SubscriptionCacheService>(), cache);
    EXPECT_TRUE(registry.isRegistered<PanelService>());
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存判断登录状态：已登录")));
}

} // namespace
