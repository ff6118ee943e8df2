// Two accounts on one machine, one after the other, through the real session
// service, core service, core and demo provider: the second never sees the
// first one's nodes or subscription, not even for a moment.
#include "base/service_registry.h"
#include "clash_fixture.h"
#include "demo_subscription.h"
#include "generated_bindings/native_library.h"
#include "service/panel/user_service.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kSecondEmail = "second@corvel.local";
constexpr auto kSecondPassword = "corvel-second-2026";
// The demo accounts' nodes are named after their plans.
constexpr auto kSecondNode = "演示节点 01 - 基础版";
// This plan name is part of all three node names of the first account and absent from kSecondNode,
// so one substring search finds any leftover of the first account's nodes.
constexpr auto kFirstAccountMark = "标准版";

class AccountSwitchTest : public ClashFixture
{
protected:
    AccountSwitchTest() : demo(controllerPort, mixedPort)
    {
        // The process id keeps the keychain entries of test runs going on at the same time apart.
        keychainService = QStringLiteral("Corvel Pro test %1 account switch")
                              .arg(QCoreApplication::applicationPid());
    }
    ~AccountSwitchTest() override
    {
        // users stays null when a test ends before creating the service; otherwise the stored
        // token is removed so that the keychain keeps nothing from the run.
        if (users)
            runTask(TokenStore(store, keychainService).remove());
    }

    // What the screens are shown, recorded as it changes.
    void watch(ClashService& clash, UserService& session)
    {
        QObject::connect(&clash, &ClashService::proxiesChanged, &clash, [this, &clash] {
            shown << QString::fromStdString(clash.proxies().dump());
        });
        QObject::connect(&clash, &ClashService::nowProxyNameChanged, &clash,
                         [this, &clash] { shown << clash.nowProxyName(); });
        QObject::connect(&session, &UserService::subscribeChanged, &session, [this, &session] {
            // A change to no subscription adds nothing to the record; there is no account in it to
            // compare.
            if (session.subscribe())
                shown << QString::fromStdString(session.subscribe()->toJson().dump());
        });
    }

    // Runs init on the registered service, creating and registering it on the first call. Later
    // calls find the same instance, so references to it and the connections made by watch() stay
    // valid across the account switch.
    ClashService& startCore()
    {
        ClashService* clash = ServiceRegistry::instance().find<ClashService>();
        if (!clash) {
            clash = &createService();
            service.release(); // the registry owns it, as in the program
            ServiceRegistry::instance().put(std::unique_ptr<ClashService>(clash));
        }
        EXPECT_EQ(runTask(clash->init()), clash);
        EXPECT_TRUE(waitForBackgroundRefresh(*clash));
        return *clash;
    }

    // A failed ASSERT_TRUE returns from this helper alone: init() is skipped, but the calling test
    // goes on.
    void signIn(const char* email, const char* password)
    {
        ASSERT_TRUE(runTask(users->login(QString::fromLatin1(email), QString::fromLatin1(password)))
                        .isSuccess);
        runTask(users->init());
    }

    // Asks the core library directly, so the answer does not depend on what ClashService holds in
    // memory.
    static bool coreRunsFirstAccountsNodes()
    {
        return QString::fromUtf8(clashFFI()->get_proxies())
            .contains(QString::fromUtf8(kFirstAccountMark));
    }

    DemoSubscription demo;
    QString keychainService;
    // Points into the registry, which owns the service; it is set once the test has created it.
    UserService* users = nullptr;
    QStringList shown;
};

} // namespace

TEST_F(AccountSwitchTest, TwoAccountsInTurnNeverSeeEachOthersNodes)
{
    auto created = std::make_unique<UserService>(store, keychainService);
    users = created.get();
    ServiceRegistry::instance().put(std::move(created));

    signIn(DemoSubscription::kEmail, DemoSubscription::kPassword);
    ClashService& clash = startCore();
    ASSERT_TRUE(clash.proxyEntry(QString::fromUtf8(DemoSubscription::kNode1)).contains("type"));
    // Picking the second node gives the logout a selection made by the user to clear, besides the
    // profile itself.
    ASSERT_TRUE(clash.changeProxy(QString::fromUtf8(DemoSubscription::kGroup),
                                  QString::fromUtf8(DemoSubscription::kNode2)));
    runTask(clash.reload());
    runTask(clash.updateNowProxyName());
    // Recording starts after the first account's state has been loaded. Begun earlier, it would
    // pick up that account's names while they are rightly on screen, and the loop at the end would
    // fail.
    watch(clash, *users);

    EXPECT_TRUE(runTask(users->logout()));
    EXPECT_FALSE(coreRunsFirstAccountsNodes()) << "logout runs the packaged default";
    EXPECT_FALSE(QFile::exists(clashFile(QStringLiteral("tovra.yaml"))));
    EXPECT_FALSE(readFile(clashFile(QStringLiteral("config.yaml"))).contains(kFirstAccountMark));
    // The cached document, subscription details and chosen node are checked one by one, because
    // any of them left behind could bring the first account back at the next start.
    EXPECT_FALSE(cache->getCachedConfigContent().has_value());
    EXPECT_FALSE(runTask(cache->getCachedSubscribeInfo()).has_value());
    EXPECT_TRUE(cache->getCachedCurrentProxy().value_or(QString()).isEmpty());
    EXPECT_EQ(clash.nowProxyName(), QString());

    signIn(kSecondEmail, kSecondPassword);
    startCore();
    EXPECT_TRUE(clash.proxyEntry(QString::fromUtf8(kSecondNode)).contains("type"));
    ASSERT_TRUE(users->subscribe().has_value());
    EXPECT_EQ(users->subscribe()->email, QString::fromLatin1(kSecondEmail));
    EXPECT_FALSE(coreRunsFirstAccountsNodes());

    // Everything shown from the logout on belongs to nobody or to the second account.
    for (const QString& state : shown) {
        EXPECT_FALSE(state.contains(QString::fromUtf8(kFirstAccountMark))) << state.toStdString();
        EXPECT_FALSE(state.contains(QString::fromLatin1(DemoSubscription::kEmail)))
            << state.toStdString();
    }
    // By now the cache may be empty or hold the second account's document; value_or lets both
    // pass.
    EXPECT_FALSE(cache->getCachedConfigContent().value_or(QString()).contains(kFirstAccountMark));
}
