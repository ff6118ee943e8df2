/*
 * Tests the subscription card, plan card, avatar, tiles and user page, partly through their C++
 * state classes and partly through the QML views built on them. Test data goes in as a Subscribe
 * or Plan value set on a card, or through a UserService placed in the ServiceRegistry, which the
 * user page reads and follows. The views are loaded by a fixture and inspected by object name. The
 * UserService works on a PreferenceStore local to the test, so the store is opened first and the
 * registry is cleared before the store goes out of scope. The avatar test also runs a small HTTP
 * server and points the settings at it.
 */
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "constant/constant.h"
#include "http_test_server.h"
#include "screen/shop/plan_card_state.h"
#include "screen/user/subscribe_card_state.h"
#include "screen/user/tile_button_state.h"
#include "screen/user/user_page_state.h"
#include "service/panel/user_service.h"
#include "settings/app_settings.h"
#include "test_env.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The LL makes the product 64-bit, which 100 * kGiB needs.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// A plan with known figures: 1 GiB down and 0.5 GiB up out of 100 GiB, so the views should show
// 1.50 GB used and a progress of 1.5 / 100 = 0.015. The expiry is in seconds since the epoch, and
// nullopt stands for a plan that does not run out.
Subscribe withPlan(std::optional<qint64> expiredAt)
{
    Subscribe subscribe;
    subscribe.planId = 1;
    subscribe.plan = nlohmann::ordered_json{{"id", 1}, {"name", "标准版"}};
    subscribe.d = kGiB;
    subscribe.u = kGiB / 2;
    subscribe.transferEnable = 100 * kGiB;
    subscribe.expiredAt = expiredAt;
    subscribe.resetDay = 7;
    return subscribe;
}

qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Loads one of the module's views in a fresh engine.
class ViewFixture : public ::testing::Test
{
protected:
    ViewFixture() { m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    // Runs even when an ASSERT ends a test early, so no service is left over for the next test.
    ~ViewFixture() override { ServiceRegistry::instance().clear(); }

    // Builds a one-line document such as "import Corvel", then "UserPage {}". A type that cannot
    // be created is recorded as a failure with the engine's message and comes back as null, so
    // callers assert on the result before using it.
    std::unique_ptr<QQuickItem> load(const char* type)
    {
        QQmlComponent component(&m_engine);
        component.setData(QByteArrayLiteral("import Corvel\n") + type + " {}", QUrl());
        auto item = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        return item;
    }

    static QQuickItem* child(QQuickItem* root, const char* name)
    {
        return root->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // The marker keeps a missing item apart from an item whose text is empty, which matters where
    // an empty text is the expected result.
    static QString text(QQuickItem* root, const char* name)
    {
        QQuickItem* item = child(root, name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    QQmlEngine m_engine;
};

// A user service on `store`, registered, signed in as `email`.
UserService& registerUsers(PreferenceStore& store, const QString& keyringService,
                           const QString& email)
{
    auto created = std::make_unique<UserService>(store, keyringService);
    // Moving the unique_ptr does not move the object, so the reference stays valid until the
    // registry is cleared. `store` has to live at least as long.
    UserService& users = *created;
    ServiceRegistry::instance().put(std::move(created));
    UserInfo info;
    info.email = email;
    users.setUserInfo(info);
    return users;
}

} // namespace

TEST(SubscribeCardStates, WhatTheCardKnowsForEachRecord)
{
    const struct
    {
        const char* label;
        // nullopt means no record at all, while Subscribe{} is a record without a plan. The card
        // must treat both as having nothing to show.
        std::optional<Subscribe> subscribe;
        bool hasPlan;
        bool expired;
        // True where the description starts with "于 ", as it does for a plan with an end still
        // ahead. The expired plan and the one without an expiry get other wording.
        bool descIsSentence;
    } cases[] = {
        {"no record", std::nullopt, false, false, false},
        {"no plan", Subscribe{}, false, false, false},
        {"running", withPlan(nowSecs() + 30 * 86400), true, false, true},
        {"expired", withPlan(nowSecs() - 1), true, true, false},
        {"no expiry", withPlan(std::nullopt), true, false, false},
    };
    for (const auto& c : cases) {
        SubscribeCardState card;
        // A missing record becomes an invalid QVariant, so this also checks that the card accepts
        // one.
        card.setSubscribeValue(c.subscribe ? QVariant::fromValue(*c.subscribe) : QVariant());
        EXPECT_EQ(card.hasPlan(), c.hasPlan) << c.label;
        EXPECT_EQ(card.expired(), c.expired) << c.label;
        EXPECT_EQ(card.desc().startsWith(QStringLiteral("于 ")), c.descIsSentence) << c.label;
        // The usage figures do not depend on the expiry, so an expired plan shows the same numbers
        // as a running one.
        if (c.hasPlan) {
            EXPECT_EQ(card.planName(), QStringLiteral("标准版")) << c.label;
            EXPECT_EQ(card.usage(), QStringLiteral("已用 1.50 GB / 总计 100.0 GB")) << c.label;
            EXPECT_DOUBLE_EQ(card.progress(), 0.015) << c.label;
        } else {
            EXPECT_TRUE(card.desc().isEmpty() && card.usage().isEmpty()) << c.label;
        }
    }
}

TEST_F(ViewFixture, SubscribeCardShowsHeadingAndBuyButtonWithoutAPlan)
{
    auto card = load("SubscribeCard");
    ASSERT_TRUE(card);
    // The default record has no plan, so the card should offer the purchase and hide the plan's
    // name and usage bar.
    card->setProperty("subscribe", QVariant::fromValue(Subscribe{}));
    EXPECT_TRUE(child(card.get(), "buySubscriptionButton")->isVisible());
    EXPECT_FALSE(child(card.get(), "planName")->isVisible());
    EXPECT_FALSE(child(card.get(), "usageBar")->isVisible());
    EXPECT_EQ(text(card.get(), "subscribeHeading"), QStringLiteral("我的订阅"));
    EXPECT_EQ(text(card.get(), "buySubscriptionButton"), QStringLiteral("购买订阅"));
}

TEST_F(ViewFixture, SubscribeCardShowsPlanExpiryAndUsage)
{
    auto card = load("SubscribeCard");
    ASSERT_TRUE(card);
    card->setProperty("subscribe", QVariant::fromValue(withPlan(nowSecs() + 3 * 86400 + 60)));
    EXPECT_FALSE(child(card.get(), "buySubscriptionButton")->isVisible());
    EXPECT_EQ(text(card.get(), "planName"), QStringLiteral("标准版"));
    EXPECT_TRUE(
        text(card.get(), "subscribeDesc").contains(QStringLiteral("已用流量将在 7 日后重置")));
    EXPECT_EQ(text(card.get(), "usageLine"), QStringLiteral("已用 1.50 GB / 总计 100.0 GB"));
    EXPECT_DOUBLE_EQ(child(card.get(), "usageBar")->property("value").toDouble(), 0.015);
    // Read while the plan is still running, for comparison after the same card has been given an
    // expired one.
    const QColor normal = child(card.get(), "subscribeDesc")->property("color").value<QColor>();

    // Only the property changes and the card is not rebuilt, so the text and colour checked next
    // show that the bindings follow a new value.
    card->setProperty("subscribe", QVariant::fromValue(withPlan(nowSecs() - 60)));
    EXPECT_EQ(text(card.get(), "subscribeDesc"), QStringLiteral("已到期"));
    const QColor expired = child(card.get(), "subscribeDesc")->property("color").value<QColor>();
    EXPECT_NE(expired, normal);
    // Asks for a clearly red colour without fixing the exact shade.
    EXPECT_GT(expired.red(), 200);
    EXPECT_LT(expired.green(), 100);
}

TEST_F(ViewFixture, PlanCardShowsPriceBoxOnlyWithAPrice)
{
    auto card = load("PlanCard");
    ASSERT_TRUE(card);
    Plan plan;
    plan.id = 2;
    plan.name = QStringLiteral("标准版");
    plan.content = QStringLiteral("每月 100 GB<br/>不限设备");
    // Prices are in hundredths: 1500 is shown as 15.0.
    plan.monthPrice = 1500;
    card->setProperty("plan", QVariant::fromValue(plan));
    EXPECT_EQ(text(card.get(), "planName"), QStringLiteral("标准版"));
    EXPECT_EQ(text(card.get(), "planPrice"), QStringLiteral("¥ 15.0"));
    EXPECT_EQ(text(card.get(), "planPeriod"), QStringLiteral("月付"));
    // The <br/> in the content is dropped with nothing put in its place, so the two parts run
    // together.
    EXPECT_EQ(text(card.get(), "planContent"), QStringLiteral("每月 100 GB不限设备"));
    EXPECT_EQ(text(card.get(), "subscribeButton"), QStringLiteral("立即订阅"));
    EXPECT_TRUE(child(card.get(), "priceBox")->isVisible());
    // The card grows with its content: the button sits inside it, so cards in
    // a row never overlap the row below.
    card->setWidth(300);
    QQuickItem* button = child(card.get(), "subscribeButton");
    // The button's bottom edge in the card's coordinates, to be compared with the height the card
    // asks for.
    const QPointF buttonBottom = button->mapToItem(card.get(), QPointF(0, button->height()));
    // Guards the next check, which a button that was never laid out could pass with a height of 0.
    EXPECT_GT(button->height(), 0);
    EXPECT_LE(buttonBottom.y(), card->implicitHeight());

    // No price for any period is left, so the whole box must go and not show an empty amount.
    plan.monthPrice.reset();
    card->setProperty("plan", QVariant::fromValue(plan));
    EXPECT_FALSE(child(card.get(), "priceBox")->isVisible());
}

TEST_F(ViewFixture, UserPageShowsTheAccountAndFiveTilesInOrder)
{
    ScratchDir scratch;
    PreferenceStore store(scratch.filePath(QStringLiteral("prefs.json")));
    // The store is opened to the end before a UserService is built on it.
    runTask(store.open());
    UserService& users = registerUsers(store, QStringLiteral("Corvel Pro test user view"),
                                       QStringLiteral("demo@corvel.local"));

    auto page = load("UserPage");
    ASSERT_TRUE(page);
    EXPECT_EQ(text(page.get(), "userEmail"), QStringLiteral("demo@corvel.local"));
    EXPECT_FALSE(child(page.get(), "subscribeCard")->isVisible()) << "no subscription yet";
    EXPECT_EQ(text(page.get(), "logoutButton"), QStringLiteral("退出登录"));
    EXPECT_EQ(child(page.get(), "tileGrid")->property("columns").toInt(), 5);

    // Set on the service after the page was loaded, so the card can appear only if the page
    // follows the service's changes.
    users.setSubscribe(withPlan(std::nullopt));
    EXPECT_TRUE(child(page.get(), "subscribeCard")->isVisible());
    QQuickItem* card = child(page.get(), "subscribeCard");
    // Looked up inside the card rather than the page. A plan without an expiry has a wording of
    // its own.
    EXPECT_EQ(text(card, "subscribeDesc"), QStringLiteral("长期有效"));

    // With no user the e-mail item must still exist with an empty text, because a missing item
    // would give "<missing>". The avatar address falls back to the name null.png.
    users.setUserInfo(std::nullopt);
    EXPECT_EQ(text(page.get(), "userEmail"), QString());
    EXPECT_TRUE(child(page.get(), "avatar")
                    ->property("source")
                    .toString()
                    .endsWith(QStringLiteral("/null.png")));
    // The page reads the user service, so it goes before the service does.
    page.reset();
    ServiceRegistry::instance().clear(); // before the store it uses goes
}

// The avatar service fails (here a 404): the initials stand in until a
// picture arrives.
TEST_F(ViewFixture, InitialsStandInWhileTheAvatarIsMissing)
{
    // A small picture made in memory and encoded as PNG, so the server has a real image to send
    // without needing a file.
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The handler captures this by reference, so flipping it later changes the replies of the
    // server already running.
    bool serving = false;
    HttpTestServer avatars([&](const HttpTestServer::Request&) {
        if (!serving)
            return std::optional(HttpTestServer::Reply{404, {}, "no such picture"});
        return std::optional(HttpTestServer::Reply{200, {{"Content-Type", "image/png"}}, png});
    });
    ASSERT_TRUE(avatars.listen());
    QProcessEnvironment environment;
    // The closing slash is needed because the avatar's file name, the e-mail address with .png,
    // comes straight after the base.
    environment.insert(QStringLiteral("CORVEL_AVATAR_BASE_URL"), avatars.baseUrl() + u'/');
    // Done before the page is loaded, so that its first avatar request already goes to the test
    // server. The user path is left empty, so only the packaged defaults and this one variable
    // count.
    Constant::useSettings(
        AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));

    ScratchDir scratch;
    PreferenceStore store(scratch.filePath(QStringLiteral("prefs.json")));
    runTask(store.open());
    UserService& users = registerUsers(store, QStringLiteral("Corvel Pro test avatar"),
                                       QStringLiteral("jane.doe@corvel.local"));
    UserInfo info;

    auto page = load("UserPage");
    ASSERT_TRUE(page);
    QQuickItem* placeholder = child(page.get(), "avatarPlaceholder");
    ASSERT_TRUE(placeholder);
    // Waits until the page has really asked for the picture. Without it, the placeholder might be
    // visible merely because nothing had been requested yet.
    ASSERT_TRUE(waitUntil([&] { return !avatars.requests().isEmpty(); }));
    EXPECT_TRUE(placeholder->isVisible());
    // The initials come from the part before the @: jane.doe gives JD, and bob further down gives
    // B.
    EXPECT_EQ(text(page.get(), "avatarInitials"), QStringLiteral("JD"));

    // Switched before the e-mail changes, because the new address causes a new request and that
    // one must be answered with the picture.
    serving = true;
    info.email = QStringLiteral("bob@corvel.local");
    users.setUserInfo(info);
    EXPECT_EQ(text(page.get(), "avatarInitials"), QStringLiteral("B"));
    // The picture arrives and is decoded later, so the change is waited for. The initials above
    // were checked at once, as they depend on the e-mail alone.
    EXPECT_TRUE(waitUntil([&] { return !placeholder->isVisible(); }))
        << "the picture came: the initials go";
    page.reset();
    ServiceRegistry::instance().clear();
    // The settings were put in through a static call, so they would otherwise outlast this test
    // and keep pointing at a server that is gone.
    Constant::resetForTests();
}

// The tile's snowflake is a packaged picture: a font may lack the glyph.
TEST_F(ViewFixture, TilesDrawTheirIconFromAPackagedPicture)
{
    auto tile = load("TileButton");
    ASSERT_TRUE(tile);
    tile->setProperty("title", QStringLiteral("我的订单"));
    QQuickItem* icon = child(tile.get(), "tileIcon");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(waitUntil([&] { return icon->property("status").toInt() == 1; }))
        << "Image.Ready: the SVG is packaged and readable";
    // Looks through all items below the tile. One without a text property gives an empty string
    // and passes.
    for (QQuickItem* item : tile->findChildren<QQuickItem*>())
        EXPECT_FALSE(item->property("text").toString().contains(QStringLiteral("❄")));
}

TEST_F(ViewFixture, AppIconIsThePackagedPictureCutRound)
{
    auto icon = load("AppIcon");
    ASSERT_TRUE(icon);
    // A radius of 20 is half the width of 40, which turns the square into a circle.
    EXPECT_EQ(icon->property("radius").toReal(), 20);
    EXPECT_EQ(icon->implicitWidth(), 40);
    EXPECT_TRUE(waitUntil([&] { return icon->property("pictureReady").toBool(); }))
        << "assets/images/app_tray.png is packaged";
}

TEST(UserPageStates, FollowsTheSessionsValues)
{
    ScratchDir scratch;
    PreferenceStore store(scratch.filePath(QStringLiteral("prefs.json")));
    runTask(store.open());
    {
        // Built while the registry holds no user service, to show that the state copes without a
        // session. Its block ends before the service is registered, so the page state below is a
        // separate object.
        UserPageState detached;
        EXPECT_TRUE(detached.tiles().isEmpty()) << "no session, nothing to show";
        EXPECT_TRUE(detached.avatarUrl().endsWith(QStringLiteral("/null.png")));
    }

    auto created =
        std::make_unique<UserService>(store, QStringLiteral("Corvel Pro test user page"));
    UserService& users = *created;
    ServiceRegistry::instance().put(std::move(created));

    UserPageState page;
    // The spies are attached after construction, so they count only what the setters below cause:
    // one signal for each call.
    QSignalSpy infoChanged(&page, &UserPageState::userInfoChanged);
    QSignalSpy subscribeChanged(&page, &UserPageState::subscribeChanged);
    EXPECT_EQ(page.email(), QString());
    EXPECT_FALSE(page.hasSubscribe());

    UserInfo info;
    info.email = QStringLiteral("demo@corvel.local");
    users.setUserInfo(info);
    EXPECT_EQ(infoChanged.count(), 1);
    EXPECT_EQ(page.email(), QStringLiteral("demo@corvel.local"));
    EXPECT_TRUE(page.avatarUrl().endsWith(QStringLiteral("/demo@corvel.local.png")));

    users.setSubscribe(withPlan(std::nullopt));
    EXPECT_EQ(subscribeChanged.count(), 1);
    EXPECT_TRUE(page.hasSubscribe());
    // The record travels as a QVariant, the form in which a QML card takes its subscribe property.
    EXPECT_TRUE(page.subscribe().canConvert<Subscribe>());

    // Collected in the order given, because the page shows the tiles in that order. None of them
    // carries an address yet.
    QStringList titles;
    for (const QVariant& tile : page.tiles()) {
        titles << tile.toMap().value(QStringLiteral("title")).toString();
        EXPECT_EQ(tile.toMap().value(QStringLiteral("url")).toString(), QString());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("我的订单"), QStringLiteral("我的工单"),
                                   QStringLiteral("我的余额"), QStringLiteral("我的邀请"),
                                   QStringLiteral("流量明细")}));
    // This test does not use ViewFixture, so it has to clear the registry itself.
    ServiceRegistry::instance().clear();
}

TEST(TileButtonStates, AnUnknownAddressOpensNothing)
{
    TileButtonState tile;
    // The tiles of the user page carry just such an empty address, so pressing one must report
    // false and open nothing.
    EXPECT_FALSE(tile.launchUrl(QString()));
}
