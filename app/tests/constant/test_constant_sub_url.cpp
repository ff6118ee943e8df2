/*
 * Tests how Constant::getSubUrl() takes the address from the subscribe record of the registered
 * UserService, remembers it and logs it. The fixture registers the service and keeps a plain
 * pointer to it, through which subscribeWith() replaces the record. A remembered address hides
 * later records until clearSubUrl() or a reset, so the order of calls decides what a test sees.
 */
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "constant/constant.h"
#include "log_capture.h"
#include "service/panel/user_service.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kSecretUrl = QStringLiteral(
    "http://127.0.0.1:9/api/v1/client/subscribe?token=5f2c8e1a9b7d4c3e2f1a0b9c8d7e6f5a");

class SubUrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Constant::resetForTests();
        auto users = std::make_unique<UserService>(preferences, QStringLiteral("Corvel Pro tests"));
        // Taken before the move, which empties the unique_ptr. The registry owns the service from
        // then on, so m_users must not be used once the registry is cleared.
        m_users = users.get();
        ServiceRegistry::instance().put(std::move(users));
        logs.clear();
    }
    void TearDown() override
    {
        // The registry outlives the fixture while the service was built on the fixture's
        // preferences, so the service is removed before those members are destroyed.
        ServiceRegistry::instance().clear();
        Constant::resetForTests();
    }

    void subscribeWith(std::optional<QString> url)
    {
        Subscribe subscribe;
        subscribe.subscribeUrl = std::move(url);
        m_users->setSubscribe(subscribe);
    }

    // Declared before preferences, whose initialiser needs the folder's path.
    ScratchDir scratch;
    PreferenceStore preferences{scratch.filePath(QStringLiteral("prefs.json"))};
    UserService* m_users = nullptr;
    LogCapture logs;
};

TEST_F(SubUrlTest, RemembersTheRecordsAddressAndLogsItRedacted)
{
    subscribeWith(kSecretUrl);
    EXPECT_EQ(Constant::getSubUrl(), kSecretUrl);
    // The prefix stops at "token=", so it does not matter what is logged in place of the token;
    // the last check of this test makes sure the token itself never appears.
    EXPECT_EQ(logs.count(
                  QtInfoMsg,
                  QStringLiteral("got sub url: http://127.0.0.1:9/api/v1/client/subscribe?token=")),
              1);

    // Remembered: a later record does not change it until it is cleared.
    subscribeWith(QStringLiteral("http://other/sub"));
    EXPECT_EQ(Constant::getSubUrl(), kSecretUrl);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("got local sub url: ")), 1);

    Constant::clearSubUrl();
    EXPECT_EQ(Constant::getSubUrl(), QStringLiteral("http://other/sub"));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("5f2c8e1a9b7d4c3e2f1a0b9c8d7e6f5a")))
        << logs.dump().toStdString();
}

TEST_F(SubUrlTest, EmptyTextIsReturnedButNotRemembered)
{
    subscribeWith(QString(""));
    // An empty text is a value here and differs from std::nullopt.
    EXPECT_EQ(Constant::getSubUrl(), QString(""));
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("got sub url: ")));

    subscribeWith(kSecretUrl);
    EXPECT_EQ(Constant::getSubUrl(), kSecretUrl);
}

TEST_F(SubUrlTest, NoRecordOrNoAddressGivesEmpty)
{
    // No record has been set yet; the next call has a record without an address. Both log the same
    // line, hence the count of 2.
    EXPECT_EQ(Constant::getSubUrl(), std::nullopt);
    subscribeWith(std::nullopt);
    EXPECT_EQ(Constant::getSubUrl(), std::nullopt);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("got null sub url")), 2);

    // With no service registered the result is empty as well. TearDown() clears the registry a
    // second time.
    ServiceRegistry::instance().clear();
    EXPECT_EQ(Constant::getSubUrl(), std::nullopt);
}

} // namespace
