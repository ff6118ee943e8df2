#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/my_app.h"
#include "main/start_up.h"
#include "test_env.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
    }
    void TearDown() override
    {
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    // Walks the visual tree: screens pushed by a StackView are its visual
    // children, not necessarily its QObject children.
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static QQuickItem* findItem(QQuickWindow* window, const char* name)
    {
        return findIn(window->contentItem(), QString::fromLatin1(name));
    }

    ScratchDir m_dir;
};

// The real window with the real start-up driver: the start-up screen shows
// its statuses and progress, then hands over to the next screen.
TEST_F(MainWindowTest, StartUpScreenDrawsProgressThenHandsOver)
{
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Corvel Pro"));
    runTask(initWindow(window));
    EXPECT_EQ(window->size(), QSize(400, 600));
    EXPECT_EQ(window->minimumSize(), QSize(400, 600));

    QQuickItem* splash = findItem(window, "splashScreen");
    ASSERT_NE(splash, nullptr);
    QQuickItem* fill = findItem(window, "progressFill");
    QQuickItem* percent = findItem(window, "percentText");
    ASSERT_TRUE(fill && percent);

    ASSERT_TRUE(waitUntil([&] { return percent->property("text").toString() == u"70%"; }));
    ASSERT_TRUE(waitUntil([&] { return qAbs(fill->width() - 140.0) < 0.5; }, 2000))
        << "the bar glides to 200 x progress";

    ASSERT_TRUE(waitUntil([&] { return findItem(window, "pendingScreen") != nullptr; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return findItem(window, "splashScreen") == nullptr; }, 2000))
        << "the start-up screen is replaced, not kept below";
    EXPECT_EQ(window->size(), QSize(400, 600)) << "signed out keeps the small window";
}

TEST_F(MainWindowTest, DarkThemeComesFromPreferences)
{
    runTask(PreferenceStore::instance()->setBool(QStringLiteral("dark_theme"), true));
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickItem* splash = findItem(app.window(), "splashScreen");
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->property("dark").toBool());
}

} // namespace
