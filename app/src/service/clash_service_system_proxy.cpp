// The system proxy: pointing the desktop at the core and taking it away.
#include "base/preference_store.h"
#include "main/start_up.h"
#include "platform/system_proxy.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"

#include <QCoro/QCoroTask>
#include <QSysInfo>

using clash_service_detail::currentErrorText;

namespace {

// The loopback address, used for the HTTP, HTTPS and SOCKS entries alike: the desktop reaches the
// core on the same machine.
const QString kProxyHost = QStringLiteral("127.0.0.1");

// For log lines only; an absent port is written as "null".
QString portText(const std::optional<qint64>& port)
{
    return port ? QString::number(*port) : QStringLiteral("null");
}

// Decided at run time, so the SOCKS branch below is compiled on every platform.
bool isWindows()
{
    return QSysInfo::productType() == u"windows";
}

} // namespace

QCoro::Task<void> ClashService::setSystemProxy()
{
    // Without a configuration the recorded state is left as it was, unlike the bad port below,
    // which records the proxy as off.
    if (!m_configEntity) {
        qCCritical(lcClash).noquote() << "setSystemProxy failed: configEntity is null";
        co_return;
    }
    // A copy, so the ports stay the same across the waits even if the service's configuration is
    // replaced meanwhile.
    const ClashConfigEntity config = *m_configEntity;
    QPointer<ClashService> self(this);
    try {
        nlohmann::ordered_json shown = config.toJson();
        // The authentication entry holds credentials and must be removed before the configuration
        // is logged.
        shown.erase("authentication");
        qCInfo(lcClash).noquote() << QStringLiteral("开始设置系统代理，配置: ") +
                                         QString::fromStdString(shown.dump());
        // A missing port, 0 and negative values all end here, and the state is recorded as off.
        if (!config.mixedPort || *config.mixedPort < 1) {
            qCCritical(lcClash).noquote() << QStringLiteral("桌面端代理设置失败: mixedPort无效 (") +
                                                 portText(config.mixedPort) + u')';
            co_await setIsSystemProxy(false);
            co_return;
        }
        const int mixedPort = int(*config.mixedPort);
        SystemProxy& manager = proxyManager();
        // The manager is told the preferred port, while the entries set below use the port of the
        // loaded configuration; the two can differ.
        manager.setOwnPort(m_preferredMixedPort);
        // QCoro tasks start when they are created, so both settings are under way before the first
        // wait. An exception from either ends in the handler below.
        QCoro::Task<void> http = manager.setProxy(SystemProxy::Kind::Http, kProxyHost, mixedPort);
        QCoro::Task<void> https = manager.setProxy(SystemProxy::Kind::Https, kProxyHost, mixedPort);
        co_await http;
        co_await https;
        qCInfo(lcClash).noquote()
            << QStringLiteral("HTTP/HTTPS系统代理设置成功, port: %1").arg(mixedPort);
        // The SOCKS entry is optional: it is left out on Windows and when the port is missing or
        // not positive.
        if (!isWindows() && config.socksPort && *config.socksPort > 0) {
            const int socksPort = int(*config.socksPort);
            QCoro::Task<void> socks =
                manager.setProxy(SystemProxy::Kind::Socks, kProxyHost, socksPort);
            co_await socks;
            qCInfo(lcClash).noquote()
                << QStringLiteral("SOCKS系统代理设置成功, port: %1").arg(socksPort);
        }
        // Up to here the waits were followed only by locals and the manager. Recording the state
        // needs the service itself.
        if (!self)
            co_return;
        co_await setIsSystemProxy(true);
        qCInfo(lcClash).noquote() << QStringLiteral("桌面端系统代理设置完成");
        co_return;
    } catch (...) {
        qCCritical(lcClash).noquote() << QStringLiteral("设置系统代理异常: ") + currentErrorText();
    }
    // C++ does not allow co_await inside a catch block, so the state is reset after it. The
    // success path has already returned, which leaves only failures to arrive here.
    if (self)
        co_await self->setIsSystemProxy(false);
}

// A permanent clear also records the proxy as off. Otherwise the stored preference stays true, and
// isSystemProxy keeps answering true although the desktop entries were removed.
QCoro::Task<void> ClashService::clearSystemProxy(bool permanent)
{
    QPointer<ClashService> self(this);
    proxyManager().setOwnPort(m_preferredMixedPort);
    QCoro::Task<void> clean = proxyManager().cleanProxy();
    co_await clean;
    if (!permanent || !self)
        co_return;
    co_await self->setIsSystemProxy(false);
}

QCoro::Task<void> ClashService::setIsSystemProxy(bool value)
{
    qCInfo(lcClash).noquote() << QStringLiteral("更新系统代理状态: ") +
                                     (value ? QStringLiteral("true") : QStringLiteral("false"));
    // The value in memory changes first, and also when there is no preference store to write to.
    setSystemProxyOnValue(value);
    if (PreferenceStore* store = PreferenceStore::instance())
        co_await store->setBool(QStringLiteral("system_proxy"), value);
}

// Answers from the stored preference, not from the desktop's settings. No store or no stored value
// counts as off.
bool ClashService::isSystemProxy() const
{
    const PreferenceStore* store = PreferenceStore::instance();
    return store && store->getBool(QStringLiteral("system_proxy")).value_or(false);
}

QCoro::Task<void> ClashService::resumeConnection()
{
    // The flag is cleared before the wait below, so a second call during that wait does not set
    // the proxy again.
    if (!m_resumeConnection)
        co_return;
    // Once per start-up: a later sign-in in the same run starts disconnected.
    m_resumeConnection = false;
    qCInfo(lcClash).noquote() << QStringLiteral("上次退出时已连接，重新设置系统代理");
    co_await setSystemProxy();
}
