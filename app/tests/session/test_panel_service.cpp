/*
 * Checks that the plan list is filled from the demo provider, replaced rather than added to, and
 * left alone when an update cannot succeed. Updates come two ways: init schedules one and returns
 * before it has run, so tests poll for its effect, while updatePlans is awaited and passes its
 * failure to the caller. Each test registers a user service too, whose token the update depends
 * on.
 */
#include "base/service_registry.h"
#include "service/panel/panel_service.h"
#include "session_fixture.h"

#include <QSignalSpy>

namespace {

class PanelServiceTest : public SessionFixture
{
protected:
    PanelService& registerPanelService()
    {
        auto created = std::make_unique<PanelService>();
        PanelService& plans = *created;
        ServiceRegistry::instance().put(std::move(created));
        return plans;
    }
};

TEST_F(PanelServiceTest, InitAddsThePlansOnTheNextTurn)
{
    UserService& users = registerUserService();
    users.setToken(demoToken());
    PanelService& service = registerPanelService();
    QSignalSpy changed(&service, &PanelService::plansChanged);

    EXPECT_EQ(runTask(service.init()), &service);
    EXPECT_TRUE(service.plans().isEmpty()); // scheduled, not yet run
    ASSERT_TRUE(waitUntil([&] { return !service.plans().isEmpty(); }));
    const qsizetype count = service.plans().size();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(service.plans().first().id, 1);
    EXPECT_EQ(service.plansValue().size(), count);

    // Signing out and in runs init again: the list is replaced, never doubled.
    runTask(service.init());
    // Waits on the signal, since the list from the first run is already filled and its size would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(service.plans().size(), count);
    runTask(service.updatePlans());
    EXPECT_EQ(service.plans().size(), count);
}

TEST_F(PanelServiceTest, NothingChangesWithoutTokenOrOnABadAnswer)
{
    registerUserService();
    PanelService& service = registerPanelService();
    runTask(service.updatePlans());
    EXPECT_TRUE(service.plans().isEmpty());

    ServiceRegistry::instance().find<UserService>()->setToken(demoToken());
    // The only plan has no id and a price given as text; the answer adds nothing to the list.
    panel.setSwitch(nlohmann::ordered_json::parse(
        R"({"get_plans": {"body": "json", "json": {"data": [{"month_price": "1000"}]}}})"));
    runTask(service.updatePlans());
    EXPECT_TRUE(service.plans().isEmpty());
}

TEST_F(PanelServiceTest, NoPanelAddressEndsTheUpdate)
{
    UserService& users = registerUserService();
    // Any token will do here, as the address lookup fails before it could be sent.
    users.setToken(QStringLiteral("any"));
    networkDown();
    PanelService& service = registerPanelService();
    EXPECT_THROW(runTask(service.updatePlans()), PanelAddressError);
    EXPECT_TRUE(service.plans().isEmpty());
    // Scheduled by init, the same failure is logged, not raised.
    runTask(service.init());
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("plan update ended:")); }));
}

} // namespace
