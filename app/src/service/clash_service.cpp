/*
 * Brings the proxy core up, resets it at sign-out and winds it down. The library binding is shared
 * by the process, while ports, paths, lock and controller belong to the service. init() runs in a
 * fixed order: preferences, folder and packaged files, lock, then the core itself; the rest of the
 * start-up is queued for the event loop. Coroutines that use the service after a wait hold a weak
 * pointer to it and stop when it is gone.
 */
#include "service/clash_service.h"

#include "base/preference_store.h"
#include "constant/constant.h"
#include "generated_bindings/native_library.h"
#include "generated_bindings/receive_port.h"
#include "main/start_up.h"
#include "service/clash_service_lock.h"
#include "service/clash_service_log.h"
#include "service/clash_service_paths.h"
#include "service/core_controller.h"
#include "service/refresh_schedule.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcClash, "corvel.clash_service")

namespace clash_service_detail {

// Call this only from inside a catch block: it rethrows the current exception to find its type,
// and with none active the bare throw would end the process.
QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace clash_service_detail

using clash_service_detail::currentErrorText;

namespace {

std::unique_ptr<NativeLibrary>& boundLibrary()
{
    static std::unique_ptr<NativeLibrary> library;
    return library;
}

PreferenceStore& preferences()
{
    // init() depends on this, so the store has to be opened before the service is started.
    PreferenceStore* store = PreferenceStore::instance();
    if (!store)
        throw std::runtime_error("the preference store is not open");
    return *store;
}

QByteArray readPackaged(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("packaged file " + path.toStdString() + " cannot be read");
    return file.readAll();
}

// The working folder holds profiles with node credentials: owner only.
void prepareDirectory(const QString& path)
{
    // mkpath also succeeds for an existing folder, which matters because init() prepares the same
    // folder twice, the second time through _acquireLock().
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create " + path.toStdString());
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// Null before the first service is built, and null again once the application object has been
// destroyed.
NativeLibrary* clashFFI()
{
    return boundLibrary().get();
}

// The core is unloaded while the application object goes away, before the
// process's exit handlers run: the library's own unload step needs its
// statics, which the exit handlers would destroy first.
static void unloadCore()
{
    boundLibrary().reset();
}

// The default refresh interval is 12 hours times 3,600,000, which is 43,200,000 milliseconds.
ClashService::ClashService(QObject* parent)
    : QObject(parent),
      m_subscriptionRefresh(new RefreshSchedule(qint64(kDefaultUpdateHours * 3600'000), this))
{
    // A later service reuses the loaded library, so the unload step is registered once. If loading
    // throws, the holder stays empty and the next construction tries again.
    if (!boundLibrary()) {
        boundLibrary() = std::make_unique<NativeLibrary>();
        qAddPostRoutine(unloadCore);
    }
    clashFFI()->init_native_api_bridge(ReceivePort::hostApi());
    // With this service as the context object, the connection ends when the service is destroyed.
    connect(m_subscriptionRefresh, &RefreshSchedule::due, this, [this] { refreshSubscription(); });
}

ClashService::~ClashService()
{
    // The tray manager is a shared instance, so it must drop this pointer before the object goes
    // away.
    TrayManager::instance().removeListener(this);
}

QCoro::Task<ClashService*> ClashService::init()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        throw std::runtime_error("no application-support folder");

    PreferenceStore& store = preferences();
    // The numbers apply when the store has no entry; checkPort() later gives these ports to a core
    // that reports 0.
    m_preferredHttpPort = store.getInt(QStringLiteral("http-port")).value_or(12346);
    m_preferredSocksPort = store.getInt(QStringLiteral("socks-port")).value_or(12347);
    const AppSettings& settings = Constant::settings();
    m_preferredMixedPort = settings.mixedPort();
    m_controllerPort = settings.controllerPort();
    // The settings decide the mixed port: the stored value is overwritten at each start and not
    // read here.
    co_await store.setInt(QStringLiteral("mixed-port"), m_preferredMixedPort);

    m_controller = std::make_unique<CoreController>(m_controllerPort);
    m_portNoticeShown = false;

    // Must be set before the steps below, because clashFile() builds its paths from it.
    m_clashDirectory = QDir(support).filePath(QStringLiteral("clash"));
    prepareDirectory(m_clashDirectory);
    installPackagedFiles();

    // A lock that cannot be taken does not stop the start; holdsLock() tells the difference
    // afterwards.
    co_await _acquireLock(m_clashDirectory);

    NativeLibrary& core = *clashFFI();
    core.set_home_dir(m_clashDirectory);
    core.clash_init(m_clashDirectory);
    // This is the file installPackagedFiles() has just rewritten, so the core starts from the
    // packaged profile and not from what an earlier run left there.
    core.set_config(clashFile(QString::fromLatin1(kDefaultProfile)));
    if (core.set_ext_controller(m_controllerPort) != 0) {
        // Another program holds the port: it must not be sent our profiles
        // (nor our secret); they go to the core through the library instead.
        m_controller->setUsable(false);
        qCWarning(lcClash).noquote()
            << QStringLiteral("内核控制端口 %1 已被其他程序占用，改为直接加载配置")
                   .arg(m_controllerPort);
    }
    if (core.parse_options() == 0)
        qDebug().noquote() << "parse ok";

    // The zero timer fires from the event loop, after the remaining lines here have run, so the
    // daemon start finds the tray listener registered.
    QTimer::singleShot(0, this, [this] { initDaemon(); });
    qDebug().noquote() << "init cs ok.";
    registerTrayListener();
    scheduleRunningNotice();
    co_return this;
}

QString ClashService::clashFile(const QString& name) const
{
    return QDir(m_clashDirectory).filePath(name);
}

// The country database is copied once; the default profile every start.
void ClashService::installPackagedFiles()
{
    const QString database = clashFile(QStringLiteral("Country.mmdb"));
    // An existing database is left alone, and a build that packages none only logs a warning.
    if (!QFile::exists(database)) {
        if (QFile::exists(ClashPaths::packagedCountryDb())) {
            writeFile(database, readPackaged(ClashPaths::packagedCountryDb()));
        } else {
            qCWarning(lcClash).noquote()
                << "this build packages no Country.mmdb; GEOIP rules match nothing";
        }
    }
    writeFile(clashFile(QString::fromLatin1(kDefaultProfile)), packagedProfile().toUtf8());
}

// Forced and secured like every profile the client writes, so a mixed port
// moved in the settings and the control interface's secret hold from the
// first start.
QString ClashService::packagedProfile() const
{
    // The port is forced in the text before it is parsed; the secret and the network access are
    // then set in the parsed document.
    const QString packaged = QString::fromUtf8(readPackaged(ClashPaths::packagedConfig()));
    ProfileDocument document = ProfileDocument::load(_forcePort7896(packaged));
    document.secure(coreAccess());
    return document.text();
}

CoreAccess ClashService::coreAccess() const
{
    // Built anew on each call, so a profile prepared after the setting changes gets the new value.
    return {CoreController::secret(), Constant::settings().allowOtherDevices()};
}

bool ClashService::usesControlPort() const
{
    // False before init(), when there is no controller yet.
    return m_controller && m_controller->isUsable();
}

QCoro::Task<void> ClashService::_acquireLock(QString directory)
{
    try {
        prepareDirectory(directory);
        // Replacing the handle closes (and so unlocks) the one of an earlier init.
        m_lockFile.reset();
        m_lockFile =
            std::make_unique<ClashLockFile>(QDir(directory).filePath(QStringLiteral("clash.lock")));
        m_lockFile->lock();
    } catch (...) {
        qCCritical(lcClash).noquote() << "acquire lock error" << currentErrorText();
    }
    co_return;
}

bool ClashService::holdsLock() const
{
    // Both tests are needed: the handle is null before init() or if creating it failed, and it
    // exists without being locked when lock() threw.
    return m_lockFile && m_lockFile->isLocked();
}

QCoro::Task<void> ClashService::initDaemon()
{
    // The service may be destroyed while the cache is read, and the members below must not be
    // touched then.
    QPointer<ClashService> self(this);
    qDebug().noquote() << "init clash service";
    qCInfo(lcClash).noquote() << QStringLiteral("优先从缓存加载节点信息");
    co_await _loadProxiesFromCacheFirst();
    if (!self)
        co_return;
    // These steps are started without waiting for their results, so none of them may rely on
    // another having finished.
    _startTrafficMonitoring();
    _updateProxiesInBackground();
    _initBackgroundTasks();
    restoreTunMode();
}

void ClashService::_initBackgroundTasks()
{
    // Deferred to the event loop, so the clean-up begins after initDaemon() has also started
    // restoring TUN mode.
    QTimer::singleShot(0, this, [this] { runBackgroundCleanup(); });
}

QCoro::Task<void> ClashService::runBackgroundCleanup()
{
    QPointer<ClashService> self(this);
    try {
        QCoro::Task<void> clearing = clearSystemProxy(true);
        co_await clearing;
        qCDebug(lcClash).noquote() << QStringLiteral("系统代理清理完成");
    } catch (...) {
        qCCritical(lcClash).noquote() << QStringLiteral("后台任务执行失败") << currentErrorText();
    }
    // Resuming has to follow the clean-up, which would otherwise clear the system proxy just set.
    // It runs after a failed clean-up too.
    if (self)
        co_await self->resumeConnection();
}

void ClashService::checkPort()
{
    if (!m_configEntity)
        return;
    // A port of 0 is replaced by the preferred one and others stay. With the default preferences,
    // port 0, mixed port 7896 and SOCKS port 0 lead to two changes, 12346 and 12347. The record is
    // tested again before each later step, because a change may have replaced or cleared it.
    if (m_configEntity->port == 0)
        changeConfigField(QStringLiteral("port"), nlohmann::ordered_json(m_preferredHttpPort));
    if (m_configEntity && m_configEntity->mixedPort == 0)
        changeConfigField(QStringLiteral("mixed-port"),
                          nlohmann::ordered_json(m_preferredMixedPort));
    if (m_configEntity && m_configEntity->socksPort == 0)
        changeConfigField(QStringLiteral("socks-port"),
                          nlohmann::ordered_json(m_preferredSocksPort));
}

QCoro::Task<void> ClashService::resetForSignOut()
{
    QPointer<ClashService> self(this);
    // The timer and the remembered subscription go first, before any wait, so that no scheduled
    // refresh starts for the account while the profile is being switched.
    m_subscriptionRefresh->stop();
    m_appliedSubscription.reset();
    const QString defaults = clashFile(QString::fromLatin1(kDefaultProfile));
    // The default profile may hold the account's cached subscription since start-up.
    writeFile(defaults, packagedProfile().toUtf8());
    // A file that does not exist is no problem: the result of the removal is ignored.
    for (const char* name : {"tovra.yaml", kStagedProfile})
        QFile::remove(clashFile(QString::fromLatin1(name)));
    QCoro::Task<bool> change = changeYaml(defaults);
    const bool switched = co_await change;
    if (!self)
        co_return;
    if (!switched)
        qCWarning(lcClash).noquote() << QStringLiteral("退出登录时切换默认配置失败");
    // Done even when the switch failed, so the account's groups, latencies and node do not stay on
    // screen.
    setProxies(nlohmann::ordered_json::object());
    m_proxyDelays.clear();
    Q_EMIT proxyDelaysChanged();
    setNowProxyName(QString());
}

QCoro::Task<void> ClashService::closeClashDaemon()
{
    qDebug().noquote() << "closing daemon";
    // The system proxy is cleared before the lock is released, so an instance waiting for the lock
    // does not start while this one is still changing the system's settings.
    if (isSystemProxy())
        co_await clearSystemProxy(false);
    if (m_lockFile)
        m_lockFile->unlock();
}
