#include "base/preference_store.h"
#include "base/service_registry.h"
#include "qml_driver.h"
#include "screen/shop/plan_card_text.h"
#include "service/clash_service.h"
#include "service/panel/panel_service.h"
#include "service/panel/user_service.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QRegularExpression kHan(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-"
                                             "\\x{ffef}]"));

// With the English locale, every screen a user walks through reads in
// English: what Chinese remains is the provider's own data (plan, group
// and node names), never a text of the client's.
class EnglishScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(app.preferences().setString(QStringLiteral("lan"), QStringLiteral("en_US")));
        app.launch();
    }

    // Names and texts that come from the provider.
    QStringList providerData() const
    {
        QStringList data;
        if (auto* plans = ServiceRegistry::instance().find<PanelService>())
            for (const Plan& plan : plans->plans()) {
                const PlanCardText text = PlanCardText::of(plan);
                data << text.name << text.content;
            }
        if (auto* clash = ServiceRegistry::instance().find<ClashService>()) {
            // find(), not []: on a const document a missing key is undefined.
            const nlohmann::ordered_json& proxies = clash->proxies();
            if (const auto entries = proxies.find("proxies");
                entries != proxies.end() && entries->is_object())
                for (auto it = entries->begin(); it != entries->end(); ++it)
                    data << QString::fromStdString(it.key());
        }
        if (auto* users = ServiceRegistry::instance().find<UserService>())
            if (users->subscribe() && users->subscribe()->plan)
                data << QString::fromStdString(
                    users->subscribe()->plan->value("name", std::string()));
        data.removeAll(QString());
        // Longest first, so a name inside another does not leave a remnant.
        std::sort(data.begin(), data.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return data;
    }

    // Visible texts with Chinese that is not the provider's.
    QStringList chineseOfOurOwn() const
    {
        const QStringList data = providerData();
        QStringList found;
        for (const QString& text : app.visibleTexts()) {
            QString rest = text;
            for (const QString& value : data)
                rest.remove(value);
            if (kHan.match(rest).hasMatch())
                found << text;
        }
        return found;
    }

    // The screen's stack takes no input while it slides a page in or out.
    bool stackSettled()
    {
        return app.waitUntil([&] {
            QQuickItem* stack = app.find(QStringLiteral("mainStack"));
            return stack && !stack->property("busy").toBool();
        });
    }

    void expectEnglish(const char* where) { EXPECT_EQ(chineseOfOurOwn(), QStringList()) << where; }
    std::string shown() const { return app.visibleTexts().join(u'|').toStdString(); }

    QmlDriver app;
};

TEST_F(EnglishScreens, EveryScreenReadsInEnglish)
{
    ASSERT_TRUE(app.waitFor(QStringLiteral("E-mail"))) << shown();
    expectEnglish("login");
    ASSERT_TRUE(app.click(QStringLiteral("Sign up")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Confirm password"))) << shown();
    expectEnglish("sign-up");
    ASSERT_TRUE(app.click(QStringLiteral("Sign in")));
    ASSERT_TRUE(app.click(QStringLiteral("Forgot the password? (opens the website)")));
    ASSERT_TRUE(app.waitForText(QStringLiteral("Reset the password"))) << shown();
    expectEnglish("password recovery");
    ASSERT_TRUE(app.click(QStringLiteral("Back")));

    ASSERT_TRUE(app.type(QStringLiteral("E-mail"), QStringLiteral("not-an-email")));
    ASSERT_TRUE(app.type(QStringLiteral("Password"), QStringLiteral("x")));
    ASSERT_TRUE(app.click(QStringLiteral("Sign in")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("Invalid email!"))) << shown();
    expectEnglish("sign-in errors");

    ASSERT_TRUE(app.type(QStringLiteral("E-mail"), QStringLiteral("demo@corvel.local")));
    ASSERT_TRUE(app.type(QStringLiteral("Password"), QStringLiteral("corvel-demo-2026")));
    ASSERT_TRUE(app.click(QStringLiteral("Sign in")));
    ASSERT_TRUE(app.waitForScreen(QStringLiteral("main"), 60000)) << shown();
    ASSERT_TRUE(app.waitForText(QStringLiteral("Rule mode"))) << shown();
    expectEnglish("connect page");

    ASSERT_TRUE(app.click(QStringLiteral("nodeButton")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("proxyPage")));
    ASSERT_TRUE(stackSettled());
    EXPECT_TRUE(app.waitForText(QStringLiteral("Nodes"))) << shown();
    expectEnglish("proxy page");
    ASSERT_TRUE(app.click(QStringLiteral("backButton")));
    ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("proxyPage")) == nullptr; }));
    ASSERT_TRUE(stackSettled());

    ASSERT_TRUE(app.click(QStringLiteral("Shop")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("per month"))) << shown();
    expectEnglish("shop");

    ASSERT_TRUE(app.click(QStringLiteral("Account")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("My account"))) << shown();
    EXPECT_TRUE(app.waitForText(QStringLiteral("Orders")));
    expectEnglish("user page");
}

} // namespace
