/*
 * Runs the QML shop page in an offscreen window against a demo panel and checks what the user
 * would see. One fixture loads the plans first and then builds the page at a chosen width, to test
 * how the cards wrap, their order and their texts. The other builds the page before plans have
 * been fetched, so its tests can steer the panel's replies and watch the page go through loading,
 * failure, retry and nothing on sale. In both, the PanelService belongs to the ServiceRegistry and
 * the fixture keeps a plain pointer to it. Layout and bindings may settle late, so several checks
 * wait for a state instead of reading it once.
 */
#include "base/service_registry.h"
#include "service/panel/panel_service.h"
#include "session_fixture.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <map>
#include <memory>

namespace {

// The shop page over the demo provider's four plans.
class ShopPageTest : public SessionFixture
{
protected:
    // The pointer is taken before the move, because afterwards the registry owns the service. The
    // plans are fetched to the end here, so a page built later starts with them in place, and the
    // import path has to be set before a page can import Corvel.
    ShopPageTest()
    {
        registerUserService().setToken(demoToken());
        auto created = std::make_unique<PanelService>();
        plans = created.get();
        ServiceRegistry::instance().put(std::move(created));
        runTask(plans->updatePlans());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // The page in a shown (offscreen) window, so its rows get laid out.
    std::unique_ptr<QQuickItem> loadShop(qreal width)
    {
        QQmlComponent component(&engine);
        component.setData("import Corvel\nShopPage {}", QUrl());
        auto page = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(page) << component.errorString().toStdString();
        // The failure is already recorded. The null goes back to the caller, whose ASSERT_TRUE
        // ends the test.
        if (!page)
            return page;
        window.resize(int(width), 600);
        // This sets the visual parent only. The unique_ptr still owns the page, and as a local of
        // the test it goes before the window does.
        page->setParentItem(window.contentItem());
        page->setSize(QSizeF(width, 600));
        window.show();
        return page;
    }

    // Per row, how many cards it holds, once the layout has settled there.
    static std::vector<int> waitForRows(QQuickItem* page, const std::vector<int>& expected)
    {
        // Holds the last count seen. It is returned even when the wait runs out, so the caller's
        // EXPECT_EQ prints the real layout beside the expected one.
        std::vector<int> perRow;
        waitUntil([&] {
            perRow.clear();
            // Keyed by the card's top edge, so the map runs from the top row down. Two cards at
            // one y followed by two at a larger y give {2, 2}. The y values are compared exactly,
            // so cards of one row must be aligned.
            std::map<qreal, int> rows;
            for (QQuickItem* card : cards(page))
                ++rows[card->mapToItem(page, QPointF()).y()];
            for (const auto& [y, count] : rows)
                perRow.push_back(count);
            return perRow == expected;
        });
        return perRow;
    }

    // The cards in reading order, with their places in page coordinates.
    static std::vector<QQuickItem*> cards(QQuickItem* page)
    {
        // Repeated cards are children in the visual tree only.
        std::vector<QQuickItem*> found;
        // Walks the tree with a stack, which finds the cards in no useful order, hence the sort
        // afterwards.
        std::vector<QQuickItem*> pending{page};
        while (!pending.empty()) {
            QQuickItem* item = pending.back();
            pending.pop_back();
            if (item->objectName() == QLatin1String("planCard"))
                found.push_back(item);
            for (QQuickItem* child : item->childItems())
                pending.push_back(child);
        }
        // Top to bottom first, then left to right. Positions are mapped to the page because x()
        // and y() are relative to each card's own parent.
        std::sort(found.begin(), found.end(), [page](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToItem(page, QPointF());
            const QPointF pb = b->mapToItem(page, QPointF());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return found;
    }

    PanelService* plans = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
};

TEST_F(ShopPageTest, CardsWrapInCentredRowsInThePlanServicesOrder)
{
    ASSERT_EQ(plans->plans().size(), 4);
    // Cards are 300 wide, so before any gaps 700 has room for two (600), 1000 for three (900,
    // where four need 1200), 320 for one and 1400 for all four.
    const struct
    {
        qreal width;
        std::vector<int> perRow;
    } cases[] = {{700, {2, 2}}, {1000, {3, 1}}, {320, {1, 1, 1, 1}}, {1400, {4}}};
    for (const auto& c : cases) {
        auto page = loadShop(c.width);
        ASSERT_TRUE(page);
        // Has to come before the positions are read, since it waits for the layout to settle.
        EXPECT_EQ(waitForRows(page.get(), c.perRow), c.perRow) << c.width;
        const auto found = cards(page.get());
        ASSERT_EQ(found.size(), 4u) << c.width;

        // The cards arrive in reading order, so in each row front() is the leftmost and back() the
        // rightmost.
        std::map<qreal, std::vector<QQuickItem*>> rows;
        QStringList names;
        for (QQuickItem* card : found) {
            EXPECT_EQ(card->width(), 300);
            rows[card->mapToItem(page.get(), QPointF()).y()].push_back(card);
            names << card->property("name").toString();
        }
        EXPECT_EQ(names, (QStringList{QStringLiteral("基础版"), QStringLiteral("标准版"),
                                      QStringLiteral("专业版"), QStringLiteral("不限时流量包")}))
            << c.width;
        for (const auto& [y, row] : rows) {
            const qreal left = row.front()->mapToItem(page.get(), QPointF()).x();
            // Maps the card's top right corner, 300 being its width. A lone card in a page 320
            // wide should span 10 to 310, which leaves a margin of 10 on both sides.
            const qreal right = row.back()->mapToItem(page.get(), QPointF(300, 0)).x();
            EXPECT_NEAR(left, c.width - right, 1.0) << "row centred at width " << c.width;
        }
    }
}

TEST_F(ShopPageTest, CardsShowEachPlansPriceAndPeriod)
{
    auto page = loadShop(1400);
    ASSERT_TRUE(page);
    // At this width the cards stand in a single row, so the index of a card is also its index in
    // the expected table.
    EXPECT_EQ(waitForRows(page.get(), {4}), std::vector<int>{4});
    const auto found = cards(page.get());
    ASSERT_EQ(found.size(), 4u);
    const char* expected[][2] = {
        {"15.0", "月付"}, {"29.9", "月付"}, {"49.9", "月付"}, {"99.0", "一次性"}};
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i]->property("amount").toString(), QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(found[i]->property("period").toString(), QString::fromUtf8(expected[i][1]));
    }
}

// What the shop says while it has no plans to show: loading, a failure with
// a retry, or nothing on sale.
class ShopStatesTest : public SessionFixture
{
protected:
    // Leaves the plans unfetched, unlike ShopPageTest, so each test decides what the first request
    // gets. A constructor cannot use ASSERT, so a page that fails to load is left null here and
    // each test checks it first.
    ShopStatesTest()
    {
        registerUserService().setToken(demoToken());
        auto created = std::make_unique<PanelService>();
        plans = created.get();
        ServiceRegistry::instance().put(std::move(created));
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Corvel\nShopPage { width: 800; height: 600 }", QUrl());
        page.reset(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(page) << component.errorString().toStdString();
        window.resize(800, 600);
        if (page)
            page->setParentItem(window.contentItem());
        window.show();
    }

    // Gives null for a name the page does not have, and statusText() and shows() use the result
    // directly, so they need names that exist.
    QQuickItem* item(const char* name) const
    {
        return page->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    QString statusText() const { return item("shopStatusText")->property("text").toString(); }
    // isVisible() also takes the parents into account, so an item inside a hidden one counts as
    // not shown.
    bool shows(const char* name) const { return item(name)->isVisible(); }

    PanelService* plans = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    // Declared last so that it is destroyed first, while the window and the engine still exist.
    std::unique_ptr<QQuickItem> page;
};

TEST_F(ShopStatesTest, LoadingThenAFailureThenARetryThatWorks)
{
    ASSERT_TRUE(page);
    // The switch must be set before the update starts, or the demo panel would answer with its
    // plans.
    panel.setSwitch({{"get_plans", {{"status", 500}}}});
    auto update = plans->updatePlans();
    // The request is out: the indicator spins, no retry is offered yet.
    EXPECT_TRUE(shows("plansLoading"));
    EXPECT_EQ(statusText(), QStringLiteral("Loading plans..."));
    EXPECT_FALSE(shows("retryPlans"));
    // An error status ends the update without an exception. Having no address at all, in the next
    // test, raises one.
    runTask(std::move(update));

    EXPECT_TRUE(shows("shopStatus"));
    EXPECT_FALSE(shows("plansLoading"));
    EXPECT_EQ(statusText(), QStringLiteral("The plans could not be loaded"));
    ASSERT_TRUE(shows("retryPlans"));

    // Set back before the press, so that the retry gets the four plans.
    panel.resetSwitches();
    // A real press: nothing on the page may lie over the button.
    QQuickItem* retry = item("retryPlans");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Mouse events take window coordinates, so the middle of the button is mapped from the item to
    // the scene.
    const QPointF centre = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // The service has its plans first. The status area may follow a little later, so it gets a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return plans->plans().size() == 4; }));
    EXPECT_TRUE(waitUntil([&] { return !shows("shopStatus"); }));
}

TEST_F(ShopStatesTest, NothingOnSaleAndUnreachablePanel)
{
    ASSERT_TRUE(page);
    // A successful reply with an empty list. It must read differently from a failure, with no
    // retry button, since nothing went wrong.
    panel.setSwitch(
        {{"get_plans", {{"body", "json"}, {"json", {{"data", Panel::Json::array()}}}}}});
    runTask(plans->updatePlans());
    EXPECT_EQ(statusText(), QStringLiteral("No plans are on sale right now"));
    EXPECT_FALSE(shows("retryPlans"));
    EXPECT_FALSE(shows("plansLoading"));

    // No address at all: the update raises, and the page offers a retry.
    networkDown();
    EXPECT_THROW(runTask(plans->updatePlans()), PanelAddressError);
    EXPECT_EQ(statusText(), QStringLiteral("The plans could not be loaded"));
    EXPECT_TRUE(shows("retryPlans"));
}

} // namespace
