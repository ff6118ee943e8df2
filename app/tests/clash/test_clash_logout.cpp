/*
 * Signs out through the user service with and without a core service in the registry, and checks
 * what is left of each. Logout finds the core service through the registry, so the first test
 * hands its started service over before signing out. The reset service must then be able to run
 * init again.
 */
#include "base/service_registry.h"
#include "clash_fixture.h"
#include "service/panel/user_service.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using ClashLogoutTest = ClashFixture;

} // namespace

TEST_F(ClashLogoutTest, LogoutResetsTheCoreServiceButKeepsItRegistered)
{
    ClashService& started = startService();
    service.release(); // the registry owns it from here
    ServiceRegistry::instance().put(std::unique_ptr<ClashService>(&started));
    writeFile(clashFile(QStringLiteral("tovra.yaml")), socksProfile(clash::test::freePort()));
    ASSERT_TRUE(runTask(started.changeYaml(clashFile(QStringLiteral("tovra.yaml")))));
    // Together with the changed profile, this gives logout a state that differs from a fresh
    // service; the checks below look for both to be undone.
    started.setNowProxyName(QStringLiteral("node-1"));

    auto users = std::make_unique<UserService>(
        store, QStringLiteral("Corvel Pro test %1 logout").arg(QCoreApplication::applicationPid()));
    UserService& userService = *users;
    ServiceRegistry::instance().put(std::move(users));
    EXPECT_TRUE(runTask(userService.logout()));

    EXPECT_EQ(ServiceRegistry::instance().find<ClashService>(), &started);
    EXPECT_TRUE(log.contains(QStringLiteral("delete cs rv: false")));
    EXPECT_EQ(started.currentYaml(), "config.yaml");
    EXPECT_EQ(started.nowProxyName(), "");
    // Polling keeps the test from depending on whether the lock is already released when logout
    // returns.
    EXPECT_TRUE(waitUntil([&] { return !started.holdsLock(); }));
    EXPECT_FALSE(log.contains(QStringLiteral("logout error")));

    // A later sign-in runs init again on the same instance.
    EXPECT_EQ(runTask(started.init()), &started);
    EXPECT_TRUE(started.holdsLock());
    EXPECT_TRUE(waitForBackgroundRefresh(started));
}

TEST_F(ClashLogoutTest, LogoutWithoutACoreServiceStillSignsOut)
{
    auto users = std::make_unique<UserService>(
        store,
        QStringLiteral("Corvel Pro test %1 logout2").arg(QCoreApplication::applicationPid()));
    UserService& userService = *users;
    ServiceRegistry::instance().put(std::move(users));
    // Gives logout something to clear; without it the check for missing user info would prove
    // nothing.
    userService.setUserInfo(UserInfo{});
    EXPECT_TRUE(runTask(userService.logout()));
    EXPECT_FALSE(userService.userInfo());
    EXPECT_FALSE(log.contains(QStringLiteral("logout error")));
}
