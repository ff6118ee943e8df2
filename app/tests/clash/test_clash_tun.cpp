// The TUN switch against the real core. Never switched on here: these tests
// run on the machine itself, not in a namespace of their own, so the helper
// is pointed at a path that does not exist and only refusals are exercised
// (TUN mode itself is tested in core/tests/tun, inside test namespaces).
#include "clash_fixture.h"
#include "ui/toast_service.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace {

class ClashTunTest : public ClashFixture
{
protected:
    ClashTunTest() { qputenv("CORVEL_TUN_HELPER", "/nonexistent/corvel-tun-helper"); }
    ~ClashTunTest() override { qunsetenv("CORVEL_TUN_HELPER"); }

    bool run(ClashService& clash, bool on)
    {
        std::optional<bool> result;
        auto task = [](ClashService* s, bool value, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await s->setTunMode(value);
        }(&clash, on, &result);
        waitUntil([&] { return result.has_value(); }, 30000);
        return result.value_or(false);
    }

    // The toast that names why the switch was refused: the helper is missing.
    bool toldNotInstalled() const
    {
        for (const auto& text : toasts->toasts())
            if (text.startsWith(QStringLiteral("TUN 模式开启失败: ")) &&
                text.contains(QStringLiteral("not installed")))
                return true;
        return false;
    }
    std::string shownToasts() const { return toasts->toasts().join(u'|').toStdString(); }
};

} // namespace

TEST_F(ClashTunTest, RefusedSwitchSaysWhyAndIsNotRemembered)
{
    ClashService& clash = startService();
    EXPECT_FALSE(clash.tunOn());
    EXPECT_FALSE(run(clash, true));
    EXPECT_FALSE(clash.tunOn());
    EXPECT_FALSE(clash.tunBusy());
    EXPECT_TRUE(toldNotInstalled()) << shownToasts();
    EXPECT_FALSE(store.getBool(QStringLiteral("tun_mode")).value_or(false));

    EXPECT_TRUE(run(clash, false)); // off is always possible, and remembered
    EXPECT_EQ(store.getBool(QStringLiteral("tun_mode")), std::optional<bool>(false));
}

TEST_F(ClashTunTest, RememberedSwitchIsTriedAgainAtStart)
{
    store.setBool(QStringLiteral("tun_mode"), true);
    ClashService& clash = startService();
    // Only an attempt at start can bring the helper's refusal back.
    ASSERT_TRUE(waitUntil([&] { return toldNotInstalled(); }, 30000)) << shownToasts();
    EXPECT_FALSE(clash.tunOn());
    // The choice stays: the next start tries again.
    EXPECT_TRUE(store.getBool(QStringLiteral("tun_mode")).value_or(false));
}
