/*
 * Sets up and tears down the surroundings of a ClashService test: scratch folders behind the XDG
 * variables, an open preference store as the shared instance, free ports and registered services.
 * The registry owns those services; the fixture keeps plain pointers to them, valid until the
 * destructor clears it. The service under test is made later, on request, so that it finds all
 * this in place. Because the state is process-wide, two fixtures cannot live at once in one
 * process.
 */
#include "clash_fixture.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "settings/app_settings.h"
#include "ui/loading_service.h"
#include "ui/toast_service.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

// The old variables are read here, before the body overwrites them, so that the destructor can put
// them back.
ClashFixture::ClashFixture()
    : controllerPort(clash::test::freePort()), mixedPort(clash::test::freePort()),
      previousDataHome(qgetenv("XDG_DATA_HOME")), previousConfigHome(qgetenv("XDG_CONFIG_HOME")),
      store(scratch.filePath(QStringLiteral("prefs.json")))
{
    // Data and desktop settings (the GNOME proxy keyfile) of this test alone.
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    runTask(store.open());
    PreferenceStore::setInstance(&store);
    // The core's HTTP and SOCKS listeners stay off the shared default ports.
    runTask(store.setInt(QStringLiteral("http-port"), clash::test::freePort()));
    // These two ports are set as preferences; the controller and mixed ports go in through the
    // environment object handed to AppSettings below.
    runTask(store.setInt(QStringLiteral("socks-port"), clash::test::freePort()));

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"), QString::number(controllerPort));
    environment.insert(QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort));
    Constant::resetForTests();
    Constant::useSettings(
        AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));

    ServiceRegistry& registry = ServiceRegistry::instance();
    auto createdCache = std::make_unique<SubscriptionCacheService>(store);
    cache = createdCache.get();
    registry.put(std::move(createdCache));
    auto createdLoading = std::make_unique<LoadingService>();
    loading = createdLoading.get();
    loading->setScreenPresent(true);
    registry.put(std::move(createdLoading));
    auto createdToasts = std::make_unique<ToastService>();
    toasts = createdToasts.get();
    toasts->setScreenPresent(true);
    registry.put(std::move(createdToasts));
}

ClashFixture::~ClashFixture()
{
    // The order matters: the service goes while the registry and the store still exist, and the
    // registry with its cache goes before the store that the cache was built on.
    service.reset();
    ServiceRegistry::instance().clear();
    PreferenceStore::setInstance(nullptr);
    Constant::resetForTests();
    for (const auto& [name, previous] :
         {std::pair{"XDG_DATA_HOME", previousDataHome}, {"XDG_CONFIG_HOME", previousConfigHome}}) {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing, so each returns to the state it had.
        if (previous.isNull())
            qunsetenv(name);
        else
            qputenv(name, previous);
    }
}

ClashService& ClashFixture::createService()
{
    // A second call destroys the service of the first, and references to that one then dangle.
    service = std::make_unique<ClashService>();
    return *service;
}

bool ClashFixture::waitForBackgroundRefresh(ClashService& clash)
{
    bool finished = false;
    // Only a refresh that ends after this line counts. The lambda refers to a local variable, so
    // the connection has to be cut before returning, also when the 30 s run out.
    const QMetaObject::Connection connection = QObject::connect(
        &clash, &ClashService::backgroundRefreshFinished, &clash, [&] { finished = true; });
    const bool done = waitUntil([&] { return finished; }, 30000);
    QObject::disconnect(connection);
    return done;
}

ClashService& ClashFixture::startService()
{
    ClashService& clash = createService();
    EXPECT_EQ(runTask(clash.init()), &clash);
    // The refresh runs 500 ms after the daemon starts, well after init returns.
    EXPECT_TRUE(waitForBackgroundRefresh(clash));
    return clash;
}

QString ClashFixture::clashDir() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("clash"));
}

QString ClashFixture::clashFile(const QString& name) const
{
    return QDir(clashDir()).filePath(name);
}

QByteArray ClashFixture::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void ClashFixture::writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// With nodes = 2 the text lists node-1 and node-2, both at the same port, and the group offers
// them followed by DIRECT. With 0 the group has DIRECT alone.
QByteArray ClashFixture::socksProfile(quint16 socksPort, int nodes) const
{
    QByteArray text = "mixed-port: " + QByteArray::number(mixedPort) +
                      "\nmode: rule\nlog-level: info\nproxies:\n";
    QByteArray members;
    for (int i = 1; i <= nodes; ++i) {
        const QByteArray name = "node-" + QByteArray::number(i);
        text += "  - {name: " + name +
                ", type: socks5, server: 127.0.0.1, port: " + QByteArray::number(socksPort) + "}\n";
        members += "      - " + name + "\n";
    }
    text += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n" + members +
            "      - DIRECT\nrules:\n  - MATCH,Proxy\n";
    return text;
}
