/*
 * Checks the list of short messages: when one is accepted, how it expires, how many are kept, and
 * which instance QML receives. A toast needs a screen and a text that is not empty.
 */
#include "base/service_registry.h"
#include "test_env.h"
#include "ui/toast_service.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Far longer than a test runs, so these toasts do not expire on their own.
constexpr int kLongMs = 60000;
}

TEST(ToastServiceTest, NothingIsShownWithoutAScreen)
{
    ToastService toasts;
    QSignalSpy changed(&toasts, &ToastService::toastsChanged);
    EXPECT_FALSE(toasts.show(QStringLiteral("hello")));
    EXPECT_TRUE(toasts.toasts().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    toasts.setScreenPresent(true);
    EXPECT_FALSE(toasts.show(QString()));
    EXPECT_TRUE(toasts.show(QStringLiteral("hello"), kLongMs));
    EXPECT_EQ(toasts.toasts(), QStringList{"hello"});

    toasts.setScreenPresent(false); // the screen takes its toasts with it
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST(ToastServiceTest, EachToastExpiresOnItsOwnTimer)
{
    ToastService toasts;
    toasts.setScreenPresent(true);
    // The same text twice, so a removal that went by text would take both.
    toasts.show(QStringLiteral("same"), 50);
    toasts.show(QStringLiteral("same"), kLongMs);
    EXPECT_EQ(toasts.toasts().size(), 2);
    // Only the expired one goes, although both carry the same text.
    ASSERT_TRUE(waitUntil([&] { return toasts.toasts().size() == 1; }));
    EXPECT_EQ(toasts.toasts(), QStringList{"same"});
}

TEST(ToastServiceTest, KeepsTheNewestFew)
{
    ToastService toasts;
    toasts.setScreenPresent(true);
    // Shows the texts "0" to kMaxShown + 1, two more than fit, so the list must end with the last
    // number.
    for (int i = 0; i < ToastService::kMaxShown + 2; ++i)
        toasts.show(QString::number(i), kLongMs);
    ASSERT_EQ(toasts.toasts().size(), ToastService::kMaxShown);
    EXPECT_EQ(toasts.toasts().last(), QString::number(ToastService::kMaxShown + 1));
    toasts.dismissAll();
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST(ToastServiceTest, QmlGetsTheRegistryInstanceOwnedByCpp)
{
    auto& registry = ServiceRegistry::instance();
    // Must come before create(), which is expected to return the registered instance and not make
    // its own.
    ASSERT_TRUE(registry.put(std::make_unique<ToastService>()));
    ToastService* created = ToastService::create(nullptr, nullptr);
    EXPECT_EQ(created, registry.find<ToastService>());
    // With C++ ownership the QML engine's garbage collector leaves the object to the registry.
    EXPECT_EQ(QJSEngine::objectOwnership(created), QJSEngine::CppOwnership);
    // The registry is shared by the whole process, so it is emptied for the tests that follow.
    registry.clear();
}
