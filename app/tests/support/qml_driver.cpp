/*
 * Builds a whole client inside the test process, acts on its window with synthetic mouse and key
 * events, and takes it down again. Settings are gathered in one map, which is written to the
 * environment and reloaded after each change. The constructor opens the preferences,
 * prepareServices() registers what is built on them, and launch() adds the window that the lookup
 * and input methods work on. Much of this state is process-wide, so the destructor resets it for
 * the next driver.
 */
#include "qml_driver.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "constant/constant.h"
#include "main/my_app.h"
#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "screen/login/navigator.h"
#include "screen/login/update_checker.h"
#include "service/panel/panel_proxy.h"
#include "service/panel/token_store.h"
#include "service/panel/user_service.h"
#include "service/subscription_cache_service.h"
#include "settings/app_settings.h"
#include "support/free_port.h"
#include "translation/clash_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>
#include <stdexcept>

namespace {

QString address(int port)
{
    return QString::fromStdString(QmlDriver::Panel::address(port));
}

// The attached Accessible object of an item, if it has one.
QString accessibleName(const QQuickItem* item)
{
    // The attached type is private to Qt Quick, so it is recognised by class name among the item's
    // QObject children.
    for (const QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    return {};
}

// isVisible() stays true for an item faded to opacity 0, hence the second test.
bool shown(const QQuickItem* item)
{
    return item->isVisible() && item->opacity() > 0.0;
}

// Depth-first over visible items; stops when `visit` answers true.
bool walk(QQuickItem* item, const std::function<bool(QQuickItem*)>& visit)
{
    // A hidden item ends the descent here. That also covers children of a transparent parent,
    // whose own opacity may still be 1.
    if (!item || !shown(item))
        return false;
    if (visit(item))
        return true;
    for (QQuickItem* child : item->childItems())
        if (walk(child, visit))
            return true;
    return false;
}

} // namespace

QmlDriver::QmlDriver() : QmlDriver(Options{}) {}

QmlDriver::QmlDriver(Options options) : m_options(std::move(options))
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvel Pro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVEL_APP_VERSION));
    // Everything the program keeps on disk goes to this driver's folder.
    for (const char* name : {"data", "config", "cache"})
        QDir(m_scratch.path()).mkpath(QString::fromLatin1(name));
    // Set before the preferences and services are opened below, so that paths taken from these
    // variables already lead to the scratch folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_scratch.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_scratch.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_scratch.filePath(QStringLiteral("cache"))));
    // A fresh UUID keeps the entry apart from those of other drivers, including ones in other
    // processes.
    m_keychainService =
        QStringLiteral("Corvel Pro e2e %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Each driver is a run of its own.
    UpdateChecker::resetRunForTests();

    // The panel has to exist before the settings are filled in, because networkUp() asks it for
    // its ports.
    if (m_options.startPanel)
        m_panel = std::make_unique<Panel>(m_options.panelArguments);
    m_settings.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"),
                      QString::number(clash::test::freePort()));
    m_settings.insert(QStringLiteral("CORVEL_MIXED_PORT"),
                      QString::number(clash::test::freePort()));
    // networkUp() ends in applySettings() itself, so both branches leave the settings loaded
    // before the preferences are opened.
    if (m_panel)
        networkUp();
    else
        applySettings();
    runTask(initBasicServices(m_scratch.filePath(QStringLiteral("preferences.json"))));
    // The screens in their own language whatever the machine's locale: tests
    // name items by their Chinese texts. A test may store another "lan"
    // before launch().
    runTask(preferences().setString(QStringLiteral("lan"), QStringLiteral("zh_CN")));
}

// The order matters: the window goes first, while the services its screens use still exist. The
// token is removed while the preference store is still there, since TokenStore is built on it;
// only then are the registry and the store pointer cleared.
QmlDriver::~QmlDriver()
{
    m_app.reset();
    TrayManager::instance().release();
    WindowManager::instance().setPreventClose(false);
    // Coroutines the screens left behind finish against a clean registry.
    QCoreApplication::processEvents();
    if (PreferenceStore* store = PreferenceStore::instance())
        runTask(TokenStore(*store, m_keychainService).remove());
    ServiceRegistry::instance().clear();
    PreferenceStore::setInstance(nullptr);
    WindowManager::instance().attach(nullptr);
    Navigator::instance().resetForTests();
    ClashTranslations::instance().setCurrentLocale(std::nullopt);
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
    // Left in place, these variables would be read by the next driver's AppSettings::load().
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
        qunsetenv(it.key().toLatin1().constData());
}

QmlDriver::Panel& QmlDriver::panel()
{
    // networkUp() and networkDown() come through here too, so both throw when the driver was made
    // with startPanel false.
    if (!m_panel)
        throw std::logic_error("this driver runs without the demo provider");
    return *m_panel;
}

PreferenceStore& QmlDriver::preferences()
{
    PreferenceStore* store = PreferenceStore::instance();
    if (!store)
        throw std::logic_error("the preference store is not open");
    return *store;
}

void QmlDriver::storeToken(const QString& token)
{
    if (!runTask(TokenStore(preferences(), m_keychainService).save(token)))
        throw std::runtime_error("the credential store refused the token");
}

// Performs a real login through PanelProxy and only returns the token; pass it to storeToken() to
// place it in the credential store.
QString QmlDriver::demoToken()
{
    const PanelProxy proxy;
    const LoginResult result = runTask(
        proxy.login(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026")));
    if (!result.isSuccess || !result.authData)
        throw std::runtime_error("the demo provider refused the demo account");
    return *result.authData;
}

void QmlDriver::networkUp()
{
    QStringList discovery;
    QStringList versions;
    // Each list ends up as three comma-separated addresses, one for each of the panel's ports of
    // that kind.
    for (int i = 0; i < 3; ++i) {
        discovery << address(panel().discoveryPort(i));
        versions << address(panel().versionPort(i));
    }
    m_settings.insert(QStringLiteral("CORVEL_DISCOVERY_HOSTS"), discovery.join(u','));
    m_settings.insert(QStringLiteral("CORVEL_VERSION_HOSTS"), versions.join(u','));
    // The probe answers 200 like a reachable web site does.
    m_settings.insert(QStringLiteral("CORVEL_NETWORK_PROBE_URL"),
                      address(panel().panelPort()) + QStringLiteral("/"));
    applySettings();
}

void QmlDriver::networkDown()
{
    // One refusing address fills all three places, so the lists keep the length that networkUp()
    // gives them. The controller and mixed ports stay as they were.
    const QString refused = address(panel().refusedPort());
    m_settings.insert(QStringLiteral("CORVEL_DISCOVERY_HOSTS"),
                      QStringList{refused, refused, refused}.join(u','));
    m_settings.insert(QStringLiteral("CORVEL_VERSION_HOSTS"),
                      QStringList{refused, refused, refused}.join(u','));
    m_settings.insert(QStringLiteral("CORVEL_NETWORK_PROBE_URL"), refused + QStringLiteral("/"));
    applySettings();
}

void QmlDriver::setSetting(const QString& variable, const QString& value)
{
    m_settings.insert(variable, value);
    applySettings();
}

// The program reads its settings from the environment like `make run`
// does; clients and addresses built earlier are forgotten.
void QmlDriver::applySettings()
{
    // The environment is written first because load() reads it, and the old constants and shared
    // client are dropped before the new settings are installed.
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
        qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
    Constant::useSettings(AppSettings::load());
}

// May be called repeatedly: the registration checks make a second call, such as launch() after
// users(), keep the existing objects.
void QmlDriver::prepareServices()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    PreferenceStore& store = preferences();
    if (!registry.isRegistered<SubscriptionCacheService>()) {
        auto cache = std::make_unique<SubscriptionCacheService>(store);
        // The registry takes ownership in put(), so this pointer is what remains for calling
        // onInit() on the registered object.
        SubscriptionCacheService* raw = cache.get();
        registry.put(std::move(cache));
        runTask(raw->onInit());
    }
    // Start-up keeps a UserService that is already registered; this one
    // reads this driver's credential-store entry.
    if (!registry.isRegistered<UserService>()) {
        auto users = std::make_unique<UserService>(store, m_keychainService);
        if (!runTask(ServiceRegistry::putAsync(std::move(users))))
            throw std::runtime_error("UserService was not registered");
    }
}

UserService& QmlDriver::users()
{
    prepareServices();
    return *ServiceRegistry::instance().find<UserService>();
}

void QmlDriver::launch()
{
    prepareServices();
    // As the program does: closing hides (the shown screen decides), and
    // the tray is there from the first window on.
    if (isDesktop())
        WindowManager::instance().setPreventClose(true);
    m_app = std::make_unique<MyApp>();
    if (!m_app->start())
        throw std::runtime_error("Main.qml could not be loaded");
    // Needs the window that start() has loaded, so it cannot move further up.
    runTask(initWindow(m_app->window()));
    if (isDesktop() && !TrayManager::instance().isInitialised())
        TrayManager::instance().initAppTray();
    // Without an exposed window, later clicks and grabs would have nothing reliable to act on, so
    // a wait of 10 seconds without one is an error.
    if (!QTest::qWaitForWindowExposed(m_app->window(), 10000))
        throw std::runtime_error("the window was never shown");
}

MyApp& QmlDriver::app()
{
    if (!m_app)
        throw std::logic_error("launch() first");
    return *m_app;
}

QQuickWindow* QmlDriver::window() const
{
    return m_app ? m_app->window() : nullptr;
}

// An objectName match wins over an accessible name, even when it comes later in the tree. The walk
// therefore remembers the first accessible match but goes on, and stops early only at an
// objectName. Before launch() the result is null.
QQuickItem* QmlDriver::find(const QString& name) const
{
    QQuickWindow* root = window();
    if (!root)
        return nullptr;
    QQuickItem* byAccessible = nullptr;
    QQuickItem* byObjectName = nullptr;
    walk(root->contentItem(), [&](QQuickItem* item) {
        if (!byObjectName && item->objectName() == name)
            byObjectName = item;
        if (!byAccessible && accessibleName(item) == name)
            byAccessible = item;
        return byObjectName != nullptr;
    });
    return byObjectName ? byObjectName : byAccessible;
}

QQuickItem* QmlDriver::waitFor(const QString& name, int timeoutMs)
{
    QQuickItem* found = nullptr;
    // The condition stores each lookup, so the item that ended the wait is returned without a
    // second search; after a time-out it is null.
    waitUntil([&] { return (found = find(name)) != nullptr; }, timeoutMs);
    return found;
}

bool QmlDriver::textShown(const QString& text) const
{
    QQuickWindow* root = window();
    return root && walk(root->contentItem(), [&](QQuickItem* item) {
               const QVariant value = item->property("text");
               // An item without a text property gives an invalid value, which would otherwise
               // convert to an empty string and match a search for empty text.
               return value.isValid() && value.toString() == text;
           });
}

QStringList QmlDriver::visibleTexts() const
{
    QStringList texts;
    if (QQuickWindow* root = window())
        walk(root->contentItem(), [&](QQuickItem* item) {
            const QString value = item->property("text").toString();
            if (!value.isEmpty())
                texts << value;
            // Answering false keeps the walk going through all visible items.
            return false;
        });
    return texts;
}

bool QmlDriver::waitForText(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return textShown(text); }, timeoutMs);
}

bool QmlDriver::waitForScreen(const QString& screen, int timeoutMs)
{
    // Any name other than "login" and "main" selects the start-up screen.
    const QString objectName = screen == u"login"  ? QStringLiteral("loginPage")
                               : screen == u"main" ? QStringLiteral("mainScreen")
                                                   : QStringLiteral("splashScreen");
    return waitUntil([&] { return find(objectName) != nullptr; }, timeoutMs);
}

bool QmlDriver::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The leading :: selects the free function; without it this method would call itself.
    return ::waitUntil(condition, timeoutMs);
}

void QmlDriver::click(QQuickItem* item)
{
    if (!item || !window())
        throw std::logic_error("nothing to click");
    // The click needs window coordinates: an unscaled item of 80 by 30 at scene position (100, 50)
    // is clicked at (140, 65).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool QmlDriver::click(const QString& name)
{
    // Waits up to 5 seconds, so a click may directly follow an action that is still bringing up
    // the item.
    QQuickItem* item = waitFor(name, 5000);
    if (!item)
        return false;
    click(item);
    return true;
}

bool QmlDriver::type(const QString& name, const QString& text)
{
    QQuickItem* field = waitFor(name, 5000);
    if (!field)
        return false;
    field->forceActiveFocus(Qt::MouseFocusReason);
    // Called by name because the field is known only as a QQuickItem. With everything selected,
    // the one Delete below removes the old text.
    QMetaObject::invokeMethod(field, "selectAll");
    QTest::keyClick(window(), Qt::Key_Delete);
    // Key events carrying text, one per character, like an input method.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window(), &press);
        QCoreApplication::sendEvent(window(), &release);
    }
    // Reading the text back reports a field that refused or changed some of the characters, for
    // example through a validator or a length limit.
    return field->property("text").toString() == text;
}

QImage QmlDriver::grab() const
{
    return window() ? window()->grabWindow() : QImage();
}

bool QmlDriver::saveScreenshot(const QString& path) const
{
    const QImage image = grab();
    // Before launch() the image is null, so the result is false and no file is written.
    return !image.isNull() && image.save(path);
}
