/*
 * Checks the About box from three sides: shown inside the program's real window, opening links
 * with no window at all, and opened from a button on a user page loaded by itself. The box's state
 * lives in the AboutBox singleton and the QML dialog follows it, so isOpen() is checked at once
 * while the dialog's visibility is waited for. As that state outlives a test, the fixture's
 * teardown and the user page test close the box again.
 */
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/about_box.h"
#include "main/my_app.h"
#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "quick_items.h"
#include "screen/login/url_opener.h"
#include "test_env.h"
#include "url_recorder.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A missing item gives "<missing>" and not an empty string, so a failed comparison tells a lost
// item from one without text.
QString textOf(QQuickWindow* window, const char* name)
{
    QQuickItem* item = findItemIn(window->contentItem(), QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The program's window (Main.qml), which holds the About box.
class AboutBoxTest : public ::testing::Test
{
protected:
    // The order matters: the services come first, and initWindow() needs the window that start()
    // has made. If start() fails, the fatal check makes gtest skip the test body, yet TearDown()
    // still runs.
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
        ASSERT_TRUE(m_app.start());
        runTask(initWindow(m_app.window()));
    }
    // Runs while m_app still exists, so the singletons let go of the window and the listener
    // before the members are destroyed. They outlive the fixture, and whatever stayed in them
    // would reach the next test.
    void TearDown() override
    {
        AboutBox::instance().close();
        TrayManager::instance().removeListener(&AboutBox::instance());
        TrayManager::instance().release();
        WindowManager::instance().attach(nullptr);
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    QQuickWindow* window() const { return m_app.window(); }
    // Looks the item up afresh each time, as it may not exist before the box is first opened.
    // isVisible() is also false when a parent item is hidden, so the version label can stand for
    // the whole dialog.
    bool dialogShown() const
    {
        QQuickItem* version = findItemIn(window()->contentItem(), QStringLiteral("aboutVersion"));
        return version && version->isVisible();
    }

    // Declared before m_app, so the folder with the preferences file outlives the program object.
    ScratchDir m_dir;
    MyApp m_app;
};

} // namespace

TEST_F(AboutBoxTest, ShowsVersionsLicencesAndTheDatabaseCredit)
{
    AboutBox::instance().open();
    ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
    // Client and core are built from one project, so both show its version.
    const QString version = QStringLiteral(CORVEL_APP_VERSION);
    // Asks for at least two groups of digits: "1.2" and "1.2.3" match, "1" and an empty text
    // don't. Without it, an empty version would let the comparisons below pass with nothing shown.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(version).hasMatch());
    EXPECT_EQ(textOf(window(), "aboutVersion"), QStringLiteral("Corvel Pro ") + version);
    const QString core = textOf(window(), "aboutCoreVersion");
    EXPECT_TRUE(core.endsWith(QStringLiteral(" libclash ") + version)) << core.toStdString();
    // The wording and the link the database's licence asks for.
    const QString credit = textOf(window(), "aboutCredit");
    EXPECT_TRUE(credit.contains(QStringLiteral("IP geolocation by DB-IP"))) << credit.toStdString();
    EXPECT_TRUE(credit.contains(QStringLiteral("href=\"https://db-ip.com\"")));

    QQuickItem* close = findItemIn(window()->contentItem(), QStringLiteral("aboutClose"));
    ASSERT_NE(close, nullptr);
    // Emits the button's signal directly, so no mouse event or position is needed.
    QMetaObject::invokeMethod(close, "clicked");
    EXPECT_FALSE(AboutBox::instance().isOpen());
    EXPECT_TRUE(waitUntil([&] { return !dialogShown(); }));
}

// The window may be hidden in the tray: the entry brings it back with the box.
TEST_F(AboutBoxTest, TheTrayEntryShowsTheWindowWithTheBox)
{
    TrayManager& tray = TrayManager::instance();
    tray.initAppTray();
    tray.addListener(&AboutBox::instance());
    WindowManager::instance().hide();
    // Makes the later visibility check mean something: the window can't have been visible all
    // along.
    ASSERT_FALSE(window()->isVisible());

    tray.dispatchMenuItem(QStringLiteral("exit"));
    EXPECT_FALSE(AboutBox::instance().isOpen()) << "other entries are not the box's";

    const auto items = tray.menuItems();
    // The menu is checked separately because dispatchMenuItem() is handed a bare key, which does
    // not show that the user has an entry to press.
    ASSERT_TRUE(std::any_of(items.begin(), items.end(),
                            [](const auto& item) { return item.key == AboutBox::kTrayKey; }));
    tray.dispatchMenuItem(AboutBox::kTrayKey);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(AboutBox::instance().isOpen());
    EXPECT_TRUE(waitUntil([&] { return dialogShown(); }));
}

TEST(AboutBoxLinks, OpensOnlyItsOwnAddresses)
{
    UrlRecorder browser;
    const QVariantList components = AboutBox::components();
    ASSERT_FALSE(components.isEmpty());
    for (const QVariant& entry : components) {
        const QVariantMap component = entry.toMap();
        SCOPED_TRACE(component.value(QStringLiteral("name")).toString().toStdString());
        EXPECT_FALSE(component.value(QStringLiteral("licence")).toString().isEmpty());
        EXPECT_TRUE(UrlOpener::isWebAddress(component.value(QStringLiteral("url")).toString()));
    }

    // Four links go in and two come out, in order: the credit and the first component. The
    // elsewhere address is refused although it is a plain https one, so the scheme alone does not
    // decide.
    AboutBox::instance().openLink(AboutBox::creditUrl());
    AboutBox::instance().openLink(
        components.first().toMap().value(QStringLiteral("url")).toString());
    AboutBox::instance().openLink(QStringLiteral("https://elsewhere.example/"));
    AboutBox::instance().openLink(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(browser.opened,
              (QStringList{AboutBox::creditUrl(),
                           components.first().toMap().value(QStringLiteral("url")).toString()}));
}

// The user page's title bar opens the box.
TEST(AboutBoxUserPage, TheTitleBarButtonOpensTheBox)
{
    // Declared before the component and the page, so that it is destroyed after both.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Corvel\nUserPage {}", QUrl());
    // The caller owns what create() returns, hence the unique_ptr. It is null if the QML fails to
    // load or its root is not an item, and the next line then prints the component's errors.
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    QQuickItem* button = findItemIn(page.get(), QStringLiteral("aboutButton"));
    // findChild() follows QObject ownership instead of the visual children.
    if (!button) // the title bar is the page's header, outside its children
        button = page->findChild<QQuickItem*>(QStringLiteral("aboutButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("关于"));

    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_TRUE(AboutBox::instance().isOpen());
    // The singleton would otherwise stay open for the tests that run after this one.
    AboutBox::instance().close();
}
