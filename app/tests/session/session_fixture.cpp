/*
 * Sets up and tears down what a session test needs: an opened preference store, a registered cache
 * service, its own credential entry and settings that point discovery at the demo provider.
 * Switching the network rebuilds the settings and drops the shared client, so the next request
 * looks for an address again. Services handed to the registry are owned there, and the fixture
 * keeps plain pointers and references to them.
 */
#include "session_fixture.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "settings/app_settings.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QStringList>

namespace {

void useDiscoveryHosts(const QStringList& hosts)
{
    // Holds this one variable, so the machine's own environment does not reach the settings.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVEL_DISCOVERY_HOSTS"), hosts.join(u','));
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
    Constant::useSettings(
        AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));
}

} // namespace

SessionFixture::SessionFixture() : store(scratch.filePath(QStringLiteral("prefs.json")))
{
    runTask(store.open());
    auto created = std::make_unique<SubscriptionCacheService>(store);
    cache = created.get();
    ServiceRegistry::instance().put(std::move(created));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id separates two runs of the same test at once.
    keychainService =
        QStringLiteral("Corvel Pro test %1 %2.%3")
            .arg(QCoreApplication::applicationPid())
            .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    networkUp();
}

SessionFixture::~SessionFixture()
{
    // The keyring entry would outlast the process; the registry, settings and shared client would
    // carry over into the next test.
    runTask(tokenStore().remove());
    ServiceRegistry::instance().clear();
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
}

void SessionFixture::networkUp()
{
    QStringList hosts;
    for (int i = 0; i < 3; ++i)
        hosts << address(panel.discoveryPort(i));
    useDiscoveryHosts(hosts);
}

void SessionFixture::networkDown()
{
    const QString refused = address(panel.refusedPort());
    useDiscoveryHosts({refused, refused, refused});
}

QString SessionFixture::demoToken()
{
    const PanelProxy proxy;
    const LoginResult result =
        runTask(proxy.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)));
    EXPECT_TRUE(result.isSuccess);
    return result.authData.value_or(QString());
}

UserService& SessionFixture::registerUserService()
{
    auto created = std::make_unique<UserService>(store, keychainService);
    UserService& users = *created;
    ServiceRegistry::instance().put(std::move(created));
    return users;
}

void SessionFixture::setPreference(const char* key, const QString& value)
{
    runTask(store.setString(QString::fromLatin1(key), value));
}
