#include "base/preference_store.h"
#include "base/service_registry.h"
#include "http_test_server.h"
#include "main/start_up.h"
#include "proxy_document.h"
#include "screen/main/proxy_page_controller.h"
#include "screen_harness.h"
#include "service/clash_service.h"
#include "test_env.h"
#include "ui/dialog_service.h"
#include "ui/toast_service.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kGroup = QStringLiteral("节点选择");
const QString kOther = QStringLiteral("流媒体");

// The core service's state as the core would report it; no core runs, the
// test sets what the page reads.
class ProxyListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
        auto service = std::make_unique<ClashService>();
        clash = service.get();
        ServiceRegistry::instance().put(std::move(service));
        ClashConfigEntity config;
        config.mode = QStringLiteral("rule");
        clash->setConfigEntity(config);
        show(kGroup, QStringLiteral("HK 0001"));
    }
    void TearDown() override
    {
        harness.reset();
        QAccessible::setActive(false);
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    // Two groups sharing a node; the first one long enough to scroll.
    void show(const QString& group, const QString& now, int count = 60)
    {
        QStringList nodes = nodeNames(QStringLiteral("HK"), count);
        QStringList shared = {QStringLiteral("HK 0001"), QStringLiteral("JP 01")};
        clash->setProxies(proxiesDocument({{kGroup, nodes, group == kGroup ? now : nodes[0]},
                                           {kOther, shared, group == kOther ? now : shared[0]}}));
    }

    QQuickWindow* loadPage()
    {
        harness = std::make_unique<ScreenHarness>();
        return harness->load(R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 800; height: 500; visible: true
    ProxyPage { objectName: "pageUnderTest"; anchors.fill: parent }
})");
    }
    QQuickItem* card(const QString& group, const QString& node) const
    {
        return harness->find(QStringLiteral("nodeCard:%1:%2").arg(group, node));
    }
    QQuickItem* choice(const QString& group, const QString& node) const
    {
        return harness->find(QStringLiteral("nodeChoice:%1:%2").arg(group, node));
    }

    ScratchDir m_dir;
    ClashService* clash = nullptr;
    std::unique_ptr<ScreenHarness> harness;
};

// A result or a new selection changes rows; only a new set of groups or
// nodes rebuilds the list.
TEST_F(ProxyListTest, ModelChangesRowsInPlace)
{
    ProxyPageController page;
    ProxyGroupModel& groups = page.model();
    ASSERT_EQ(groups.rowCount(), 2);
    ProxyNodeModel* first = groups.nodesOf(kGroup);
    ProxyNodeModel* second = groups.nodesOf(kOther);
    ASSERT_TRUE(first && second);
    QSignalSpy resets(&groups, &QAbstractItemModel::modelReset);
    QSignalSpy firstRows(first, &QAbstractItemModel::dataChanged);
    QSignalSpy secondRows(second, &QAbstractItemModel::dataChanged);

    clash->setProxyDelay(QStringLiteral("HK 0005"), 80);
    ASSERT_EQ(firstRows.size(), 1);
    EXPECT_EQ(firstRows.takeFirst().at(0).toModelIndex().row(), 5);
    EXPECT_TRUE(secondRows.isEmpty());
    EXPECT_EQ(first->data(first->index(5), ProxyNodeModel::DelayTextRole), QStringLiteral("80ms"));

    // A node in two groups redraws in both.
    clash->setProxyDelay(QStringLiteral("HK 0001"), -1);
    EXPECT_EQ(firstRows.size(), 1);
    EXPECT_EQ(secondRows.size(), 1);

    // A new selection: the old and the new card, nothing else.
    firstRows.clear();
    show(kGroup, QStringLiteral("HK 0007"));
    EXPECT_EQ(resets.size(), 0);
    QList<int> rows;
    for (const QList<QVariant>& change : firstRows)
        rows << change.at(0).toModelIndex().row();
    EXPECT_EQ(rows, (QList<int>{1, 7}));
    EXPECT_EQ(groups.data(groups.index(0), ProxyGroupModel::NowRole), QStringLiteral("HK 0007"));

    // Another node list is another list.
    show(kGroup, QStringLiteral("HK 0001"), 61);
    EXPECT_EQ(resets.size(), 1);
}

// The page's lines: each group's header, then its cards `columns` to a line.
// Folding removes or inserts that group's lines, a new selection changes its
// header; neither rebuilds the list.
TEST_F(ProxyListTest, LinesFollowTheColumnsAndTheFolding)
{
    ProxyPageController page;
    ProxyRowModel& rows = page.rows();
    auto at = [&](int line, ProxyRowModel::Role role) { return rows.data(rows.index(line), role); };
    // 60 nodes in the first group, 2 in the other.
    const struct
    {
        int columns;
        int lines;
        int lastLineOfFirst; // cards on the first group's last line
    } cases[] = {
        {1, 1 + 60 + 1 + 2, 1},   {3, 1 + 20 + 1 + 1, 3}, {7, 1 + 9 + 1 + 1, 4},
        {100, 1 + 1 + 1 + 1, 60}, {0, 1 + 60 + 1 + 2, 1}, // none fits: one a line
    };
    for (const auto& c : cases) {
        rows.setColumns(c.columns);
        ASSERT_EQ(rows.rowCount(), c.lines) << c.columns;
        const int otherHeader = c.lines - (c.columns >= 2 ? 2 : 3);
        EXPECT_TRUE(at(0, ProxyRowModel::HeaderRole).toBool());
        EXPECT_EQ(at(0, ProxyRowModel::NameRole), kGroup);
        EXPECT_EQ(at(otherHeader - 1, ProxyRowModel::CountRole), c.lastLineOfFirst) << c.columns;
        EXPECT_TRUE(at(otherHeader, ProxyRowModel::HeaderRole).toBool()) << c.columns;
        EXPECT_EQ(at(otherHeader, ProxyRowModel::NameRole), kOther);
    }

    rows.setColumns(3);
    EXPECT_EQ(at(2, ProxyRowModel::FirstRole), 3);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    page.toggleExpanded(kGroup);
    EXPECT_EQ(rows.rowCount(), 3);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].at(1).toInt(), 1);
    EXPECT_EQ(removed[0].at(2).toInt(), 20);
    EXPECT_FALSE(at(0, ProxyRowModel::ExpandedRole).toBool());
    page.toggleExpanded(kGroup);
    EXPECT_EQ(rows.rowCount(), 23);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0].at(2).toInt(), 20);

    changed.clear();
    clash->setProxyDelay(QStringLiteral("HK 0005"), 80);
    EXPECT_TRUE(changed.isEmpty()) << "the cards' own models redraw a result";
    show(kGroup, QStringLiteral("HK 0007"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 0);
    EXPECT_EQ(at(0, ProxyRowModel::NowRole), QStringLiteral("HK 0007"));
    EXPECT_EQ(resets.size(), 0);
}

// A line's cards see their own rows of the group's node model, and only
// the changes to those.
TEST_F(ProxyListTest, NodeRangePassesItsRowsAndTheirChanges)
{
    ProxyPageController page;
    ProxyNodeRange range;
    range.setSource(page.model().nodesOf(kGroup));
    range.setFirst(3);
    range.setCount(3);
    ASSERT_EQ(range.rowCount(), 3);
    EXPECT_EQ(range.data(range.index(0), ProxyNodeModel::NameRole), QStringLiteral("HK 0003"));
    QSignalSpy changed(&range, &QAbstractItemModel::dataChanged);
    clash->setProxyDelay(QStringLiteral("HK 0004"), 80);
    clash->setProxyDelay(QStringLiteral("HK 0010"), 80);
    clash->setProxyDelay(QStringLiteral("HK 0002"), 80);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(0).toModelIndex().row(), 1);
    EXPECT_EQ(range.data(range.index(1), ProxyNodeModel::DelayTextRole), QStringLiteral("80ms"));

    range.setFirst(58); // the last line holds fewer
    EXPECT_EQ(range.rowCount(), 2);
    range.setSource(nullptr);
    EXPECT_EQ(range.rowCount(), 0);
    EXPECT_FALSE(range.data(range.index(0), ProxyNodeModel::NameRole).isValid());
}

// While a latency run fills in and the selection moves, the list keeps its
// scroll position and its cards: nothing is rebuilt under the user.
TEST_F(ProxyListTest, ViewKeepsItsPlaceAndItsCards)
{
    ASSERT_NE(loadPage(), nullptr);
    QQuickItem* list = harness->find(QStringLiteral("groupList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return card(kGroup, QStringLiteral("HK 0001")) != nullptr &&
               list->property("contentHeight").toReal() > list->height() + 600;
    }));
    EXPECT_EQ(card(kGroup, QStringLiteral("HK 0059")), nullptr)
        << "only the lines on screen are built";
    // Scrolled down until the card is on screen.
    for (qreal y = 100;
         !card(kGroup, QStringLiteral("HK 0050")) && y < list->property("contentHeight").toReal();
         y += 100) {
        list->setProperty("contentY", y);
        QCoreApplication::processEvents();
    }
    ASSERT_NE(card(kGroup, QStringLiteral("HK 0050")), nullptr);
    const qreal scrolled = list->property("contentY").toReal();
    ASSERT_GT(scrolled, 0);
    QPointer<QQuickItem> watched = card(kGroup, QStringLiteral("HK 0050"));
    QPointer<QQuickItem> strip = harness->find(QStringLiteral("delayStrip:%1:HK 0050").arg(kGroup));

    for (int i = 0; i < 60; ++i)
        clash->setProxyDelay(QStringLiteral("HK %1").arg(i, 4, 10, QLatin1Char('0')), 20 + i);
    show(kGroup, QStringLiteral("HK 0050"));
    QCoreApplication::processEvents();

    EXPECT_EQ(card(kGroup, QStringLiteral("HK 0050")), watched.data()) << "the same card";
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->property("color").value<QColor>(), ProxyPageController::delayColor(70));
    EXPECT_TRUE(choice(kGroup, QStringLiteral("HK 0050"))->property("checked").toBool());
    // The old choice has scrolled away; its neighbour on screen is off.
    EXPECT_FALSE(choice(kGroup, QStringLiteral("HK 0049"))->property("checked").toBool());
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);
}

// Screen readers are told which node is chosen: each card is a radio button
// whose checked state follows the core's selection, also after it changes
// while the reader is listening.
TEST_F(ProxyListTest, CardsAreRadioButtonsInTheAccessibilityTree)
{
    ASSERT_NE(loadPage(), nullptr);
    QAccessible::setActive(true);
    ASSERT_TRUE(waitUntil([&] { return choice(kGroup, QStringLiteral("HK 0003")) != nullptr; }));
    auto stateOf = [&](const QString& node) {
        QAccessibleInterface* node_ = QAccessible::queryAccessibleInterface(choice(kGroup, node));
        EXPECT_NE(node_, nullptr);
        return node_ ? std::pair(node_->role(), node_->state())
                     : std::pair(QAccessible::NoRole, QAccessible::State());
    };
    const struct
    {
        const char* selected;
        const char* other;
    } steps[] = {{"HK 0001", "HK 0003"}, {"HK 0003", "HK 0001"}};
    for (const auto& step : steps) {
        show(kGroup, QString::fromLatin1(step.selected));
        const auto [role, selected] = stateOf(QString::fromLatin1(step.selected));
        EXPECT_EQ(role, QAccessible::RadioButton);
        EXPECT_TRUE(selected.checkable);
        EXPECT_TRUE(selected.checked) << step.selected;
        EXPECT_FALSE(stateOf(QString::fromLatin1(step.other)).second.checked) << step.other;
    }
    QAccessibleInterface* named =
        QAccessible::queryAccessibleInterface(choice(kGroup, QStringLiteral("HK 0003")));
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->text(QAccessible::Name).startsWith(QStringLiteral("HK 0003")));
}

// The custom controls show where the keyboard is.
TEST_F(ProxyListTest, KeyboardFocusIsVisibleOnHeadersAndCards)
{
    ASSERT_NE(loadPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return choice(kGroup, QStringLiteral("HK 0002")) != nullptr; }));
    QQuickItem* header = harness->find(QStringLiteral("groupHeader:") + kGroup);
    QQuickItem* frame = harness->find(QStringLiteral("groupFocus:") + kGroup);
    ASSERT_TRUE(header && frame);
    EXPECT_FALSE(frame->isVisible());
    header->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(frame->isVisible());
    // Space folds the group from the keyboard, and unfolds it.
    QTest::keyClick(harness->window(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return card(kGroup, QStringLiteral("HK 0002")) == nullptr; }));
    QTest::keyClick(harness->window(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return card(kGroup, QStringLiteral("HK 0002")) != nullptr; }));

    QQuickItem* cardItem = card(kGroup, QStringLiteral("HK 0002"));
    EXPECT_EQ(cardItem->property("border").value<QObject*>()->property("width").toInt(), 1);
    choice(kGroup, QStringLiteral("HK 0002"))->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(cardItem->property("border").value<QObject*>()->property("width").toInt(), 2);
}

// Presses on a node while the previous choice is still applied are ignored.
TEST_F(ProxyListTest, ASecondChoiceWhileTheFirstRunsIsIgnored)
{
    auto* toasts = ServiceRegistry::instance().find<ToastService>();
    toasts->setScreenPresent(true);
    QStringList seen;
    QObject::connect(toasts, &ToastService::toastsChanged, toasts,
                     [&] { seen << toasts->toasts(); });
    ProxyPageController page;
    page.chooseNode(kGroup, 2);
    EXPECT_TRUE(page.isChoosing());
    EXPECT_FALSE(page.chooseNode(kGroup, 3));
    EXPECT_TRUE(waitUntil([&] { return !page.isChoosing(); }));
    seen.removeDuplicates();
    EXPECT_EQ(seen.size(), 1) << seen.join(u'|').toStdString();
    toasts->setScreenPresent(false);
}

// Names from the subscription and messages from the panel are shown as the
// text they are: markup in them is never rendered, so an image tag in a node
// name fetches nothing.
TEST_F(ProxyListTest, OutsideTextIsNeverReadAsMarkup)
{
    HttpTestServer images([](const HttpTestServer::Request&) {
        return std::optional(HttpTestServer::Reply{404, {}, {}});
    });
    ASSERT_TRUE(images.listen());
    const auto markup = [&](const char* what) {
        return QStringLiteral("<img src=\"%1/%2.png\">").arg(images.baseUrl(), QLatin1String(what));
    };
    const QString group = QStringLiteral("🚀 ") + markup("group") + QStringLiteral(" 节点选择");
    const QStringList nodes = {QStringLiteral("🇭🇰 香港 01 ") + markup("node") +
                                   QStringLiteral("<b>IPLC</b>"),
                               QStringLiteral("🇯🇵 日本 02")};
    clash->setProxies(proxiesDocument({{group, nodes, nodes[0]}}));

    harness = std::make_unique<ScreenHarness>();
    QQuickWindow* window = harness->load(R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 800; height: 500; visible: true
    ProxyPage { anchors.fill: parent }
    Overlays { anchors.fill: parent }
    Image { objectName: "controlImage" }
})");
    ASSERT_TRUE(window);
    auto* toasts = ServiceRegistry::instance().find<ToastService>();
    auto* dialogs = ServiceRegistry::instance().find<DialogService>();
    ASSERT_TRUE(toasts && dialogs);
    ASSERT_TRUE(toasts->show(markup("toast") + QStringLiteral(" 已切换")));
    QCoro::Task<int> dialog =
        dialogs->show(markup("title"), markup("dialog"), {QStringLiteral("OK")});
    ASSERT_TRUE(dialogs->isDialogOpen());
    window->grabWindow(); // lays out and draws every text on show

    // An image asked for after all that: once it arrives, any image the texts
    // asked for has arrived as well.
    harness->find(QStringLiteral("controlImage"))
        ->setProperty("source", images.baseUrl() + QStringLiteral("/control.png"));
    ASSERT_TRUE(waitUntil([&] { return !images.requests().isEmpty(); }));
    window->grabWindow();
    QList<QByteArray> fetched;
    for (const auto& request : images.requests())
        fetched << request.target;
    EXPECT_EQ(fetched, QList<QByteArray>{"/control.png"});

    int shown = 0;
    for (QObject* object : window->findChildren<QObject*>()) {
        // Only what is on screen: a style may keep an unused default label.
        const auto* item = qobject_cast<QQuickItem*>(object);
        if (!item || !item->inherits("QQuickText") || !item->window() || !item->isVisible() ||
            !item->property("text").toString().contains(QLatin1String("<img")))
            continue;
        ++shown;
        EXPECT_EQ(object->property("textFormat").toInt(), 0 /* Text.PlainText */)
            << object->property("text").toString().toStdString();
    }
    EXPECT_GE(shown, 2) << "at least the node and the group on the page";
    dialogs->dismiss();
    runTask(std::move(dialog));
}

} // namespace
