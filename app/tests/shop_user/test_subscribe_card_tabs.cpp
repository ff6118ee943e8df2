#include "base/service_registry.h"
#include "bean/subscribe.h"
#include "screen/main/tab_controller.h"
#include "screen/user/subscribe_card_state.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <memory>

TEST(SubscribeCardTabs, BuyingSwitchesTheNewestMainScreenToTheShop)
{
    SubscribeCardState card;
    EXPECT_FALSE(card.buySubscription()) << "no main screen yet";

    auto& registry = ServiceRegistry::instance();
    registry.replace(std::make_unique<TabController>(3, 0));
    registry.replace(std::make_unique<TabController>(3, 2)); // a newer main screen
    EXPECT_TRUE(card.buySubscription());
    EXPECT_EQ(registry.find<TabController>()->currentIndex(), 1);
    registry.clear();
}

TEST(SubscribeCardTabs, TheCardsButtonShowsTheShop)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Corvel\nSubscribeCard {}", QUrl());
    auto card = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(card) << component.errorString().toStdString();
    card->setProperty("subscribe", QVariant::fromValue(Subscribe{}));

    auto& registry = ServiceRegistry::instance();
    registry.replace(std::make_unique<TabController>(3, 0));
    auto* button = card->findChild<QQuickItem*>(QStringLiteral("buySubscriptionButton"));
    ASSERT_TRUE(button && button->isVisible());
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_EQ(registry.find<TabController>()->currentIndex(), 1);
    registry.clear();
}
