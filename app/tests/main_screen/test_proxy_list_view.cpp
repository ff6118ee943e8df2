#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/start_up.h"
#include "proxy_document.h"
#include "screen/main/proxy_page_controller.h"
#include "screen_harness.h"
#include "service/clash_service.h"
#include "test_env.h"
#include "ui/toast_service.h"

#include <QAccessible>
#include <QPointer>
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

// While a latency run fills in and the selection moves, the list keeps its
// scroll position and its cards: nothing is rebuilt under the user.
TEST_F(ProxyListTest, ViewKeepsItsPlaceAndItsCards)
{
    ASSERT_NE(loadPage(), nullptr);
    QQuickItem* list = harness->find(QStringLiteral("groupList"));
    ASSERT_NE(list, nullptr);
    // Scrolled once the list is laid out and long enough to scroll.
    ASSERT_TRUE(waitUntil([&] {
        return card(kGroup, QStringLiteral("HK 0050")) != nullptr &&
               list->property("contentHeight").toReal() > list->height() + 600;
    }));
    list->setProperty("contentY", 600);
    QCoreApplication::processEvents();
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
    EXPECT_FALSE(choice(kGroup, QStringLiteral("HK 0001"))->property("checked").toBool());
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
    // Space folds the panel from the keyboard.
    QTest::keyClick(harness->window(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil(
        [&] { return harness->find(QStringLiteral("groupBody:") + kGroup)->height() == 0; }));
    QTest::keyClick(harness->window(), Qt::Key_Space);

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

} // namespace
