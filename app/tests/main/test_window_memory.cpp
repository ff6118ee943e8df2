#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/start_up.h"
#include "main/window_memory.h"
#include "platform/window_manager.h"
#include "screen/login/navigator.h"
#include "test_env.h"

#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Where the user leaves the window is kept for each screen and given back
// when that screen shows again, also in a later run; the program's own
// resizing is not taken for the user's.
class WindowMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        WindowManager::instance().attach(&m_window);
        Navigator::instance().resetForTests();
    }
    void TearDown() override
    {
        WindowManager::instance().attach(nullptr);
        Navigator::instance().resetForTests();
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    // The user drags and resizes the window.
    void userPlaces(WindowMemory& memory, const QRect& place)
    {
        m_window.setGeometry(place);
        memory.rememberNow();
    }

    ScratchDir m_dir;
    QQuickWindow m_window;
};

TEST_F(WindowMemoryTest, EachScreenGetsItsOwnPlaceBack)
{
    const QRect login(100, 120, 420, 640);
    const QRect main(60, 40, 900, 540);
    {
        WindowMemory memory;
        Navigator::instance().showLogin();
        userPlaces(memory, login);
        Navigator::instance().showMain();
        EXPECT_EQ(m_window.size(), QSize(800, 500)) << "no place known yet: the default";
        userPlaces(memory, main);

        Navigator::instance().showLogin();
        EXPECT_EQ(m_window.geometry(), login);
        Navigator::instance().showMain();
        EXPECT_EQ(m_window.geometry(), main);
        // The program's own resize on the way was not remembered.
        memory.rememberNow();
        EXPECT_EQ(PreferenceStore::instance()->getString(WindowMemory::preferenceKey("login")),
                  std::optional(QStringLiteral("100,120,420,640")));
    }
    // The next run finds both places in the preferences.
    WindowMemory nextRun;
    Navigator::instance().showLogin();
    EXPECT_EQ(m_window.geometry(), login);
}

// A place that is off every monitor now (a monitor was unplugged) is not
// used; a size below the screen's minimum is raised to it.
TEST_F(WindowMemoryTest, PlacesThatNoLongerFitAreNotUsed)
{
    PreferenceStore* store = PreferenceStore::instance();
    WindowMemory memory;
    const struct
    {
        const char* stored;
        bool used;
    } cases[] = {{"-5000,-5000,420,640", false},
                 {"1,2,3", false},
                 {"a,b,c,d", false},
                 {"30,30,300,300", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        runTask(store->setString(WindowMemory::preferenceKey(QStringLiteral("login")),
                                 QString::fromLatin1(c.stored)));
        Navigator::instance().showLogin();
        if (c.used) {
            EXPECT_EQ(m_window.geometry(), QRect(30, 30, 400, 600));
        } else {
            EXPECT_EQ(m_window.size(), QSize(400, 600));
            EXPECT_GE(m_window.x(), 0);
        }
    }
}

} // namespace
