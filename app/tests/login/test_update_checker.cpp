#include "qml_driver.h"
#include "screen/login/update_checker.h"
#include "url_recorder.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The demo provider publishes the versions each case names.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    // Each publication starts a new run: the version information and the
    // once-per-run prompt are forgotten.
    void publish(const Json& linuxVersions)
    {
        driver.panel().setSwitch({{"versions", {{"linux", linuxVersions}}}});
        driver.networkUp();
        UpdateChecker::resetRunForTests();
    }

    QmlDriver driver;
    UrlRecorder browser;
};

TEST_F(UpdateCheckerTest, PromptsOnlyWhenBehind)
{
    const struct
    {
        const char* own;
        Json published;
        bool prompt;
    } cases[] = {
        {"1.2.3", {{"1.2.10", "{{panel}}/download/new"}}, true},
        {"1.2", {{"1.2.0", "{{panel}}/download/new"}}, false},
        {"1.2.3+7", {{"1.2.3", "{{panel}}/download/new"}}, false},
        {"1.0.0", {{"v2.0", "{{panel}}/download/new"}}, true},
        // Only the first entry counts, whatever the numbers say.
        {"1.9.5", {{"1.9.0", "{{panel}}/a"}, {"2.0.0", "{{panel}}/b"}}, false},
        {"9.9.9", {{"9.9.9", "{{panel}}/download/new"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        publish(c.published);
        UpdateChecker checker;
        checker.setCurrentVersion(QString::fromUtf8(c.own));
        runTask(checker.checkUpdate());
        EXPECT_EQ(checker.isOpen(), c.prompt);
        if (c.prompt) {
            EXPECT_TRUE(checker.downloadUrl().contains(QStringLiteral("?v=")));
        }
    }
}

TEST_F(UpdateCheckerTest, LaterClosesAndUpdateOpensTheDownload)
{
    publish({{"9.9.9", "{{panel}}/download/new"}});
    UpdateChecker checker;
    checker.setCurrentVersion(QStringLiteral("1.0.0"));

    runTask(checker.checkUpdate());
    ASSERT_TRUE(checker.isOpen());
    runTask(checker.chooseAction(UpdateChecker::Later));
    EXPECT_FALSE(checker.isOpen());
    EXPECT_TRUE(browser.opened.isEmpty());

    // Asked once per run: the connect page's check after the login
    // screen's does not ask again, nor does a second check of the same page.
    UpdateChecker connectPage;
    connectPage.setCurrentVersion(QStringLiteral("1.0.0"));
    runTask(connectPage.checkUpdate());
    runTask(checker.checkUpdate());
    EXPECT_FALSE(connectPage.isOpen());
    EXPECT_FALSE(checker.isOpen());

    UpdateChecker::resetRunForTests();
    runTask(checker.checkUpdate());
    ASSERT_TRUE(checker.isOpen());
    const QString address = checker.downloadUrl();
    runTask(checker.chooseAction(UpdateChecker::UpdateNow));
    EXPECT_FALSE(checker.isOpen());
    EXPECT_EQ(browser.opened, QStringList{address});
    EXPECT_TRUE(address.contains(QStringLiteral("/download/new?v=")));
}

// The download address comes from the network: one that is not a web page
// is never offered.
TEST_F(UpdateCheckerTest, NoPromptForAnAddressThatIsNotAWebPage)
{
    publish({{"9.9.9", "file:///etc/passwd"}});
    UpdateChecker checker;
    checker.setCurrentVersion(QStringLiteral("1.0.0"));
    runTask(checker.checkUpdate());
    EXPECT_FALSE(checker.isOpen());
}

TEST_F(UpdateCheckerTest, NoVersionInformationNoPrompt)
{
    UpdateChecker::resetRunForTests();
    driver.networkDown();
    UpdateChecker checker;
    checker.setCurrentVersion(QStringLiteral("0.0.1"));
    runTask(checker.checkUpdate());
    EXPECT_FALSE(checker.isOpen());
}

} // namespace
