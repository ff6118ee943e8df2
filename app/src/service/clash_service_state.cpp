// The observable state of the core service: setters that notify, and the
// QML-friendly forms of the C++ values.
#include "base/service_registry.h"
#include "main/start_up.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"
#include "service/notification_service.h"
#include "translation/clash_translation.h"

#include <QSysInfo>
#include <QTimer>
#include <QVariantList>

namespace {

QVariant jsonToVariant(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    // Has to precede the is_number() test, which is true for integers as well and would turn 3
    // into 3.0. Null, arrays and objects fall through to an invalid QVariant.
    if (value.is_number_integer())
        return qlonglong(value.get<qint64>());
    if (value.is_number())
        return value.get<double>();
    return {};
}

} // namespace

// The offered groups are computed from the document, not stored, so they are compared before and
// after the change; selectorsChanged is sent only when the names or their order differ,
// proxiesChanged each time.
void ClashService::setProxies(nlohmann::ordered_json document)
{
    const QStringList before = getSelectors();
    m_proxies = std::move(document);
    Q_EMIT proxiesChanged();
    if (getSelectors() != before)
        Q_EMIT selectorsChanged();
}

// The mode decides which groups are offered, so new settings can change the selectors while the
// proxies stay the same: going from "rule" to "global" swaps the ordinary groups for the global
// one.
void ClashService::setConfigEntity(std::optional<ClashConfigEntity> entity)
{
    const QStringList before = getSelectors();
    m_configEntity = std::move(entity);
    Q_EMIT configEntityChanged();
    if (getSelectors() != before)
        Q_EMIT selectorsChanged();
}

void ClashService::setCurrentYaml(const QString& name)
{
    // An equal value is not announced, so bindings are not evaluated again for nothing. The
    // setters for the system proxy, the node name and the two rates do the same.
    if (m_currentYaml == name)
        return;
    m_currentYaml = name;
    Q_EMIT currentYamlChanged();
}

// Notifies even when the delay is unchanged, so a repeated test with the same result is still
// seen. One signal names the node, the other covers the whole map.
void ClashService::setProxyDelay(const QString& name, int delayMs)
{
    m_proxyDelays.insert(name, delayMs);
    Q_EMIT proxyDelayChanged(name);
    Q_EMIT proxyDelaysChanged();
}

void ClashService::setSystemProxyOnValue(bool on)
{
    if (m_systemProxyOn == on)
        return;
    m_systemProxyOn = on;
    Q_EMIT systemProxyOnChanged();
}

void ClashService::setNowProxyName(const QString& name)
{
    if (m_nowProxyName == name)
        return;
    m_nowProxyName = name;
    Q_EMIT nowProxyNameChanged();
}

void ClashService::setUploadRate(double rate)
{
    if (m_uploadRate == rate)
        return;
    m_uploadRate = rate;
    Q_EMIT uploadRateChanged();
}

void ClashService::setDownloadRate(double rate)
{
    if (m_downloadRate == rate)
        return;
    m_downloadRate = rate;
    Q_EMIT downloadRateChanged();
}

QVariantMap ClashService::proxyDelaysValue() const
{
    QVariantMap map;
    for (auto it = m_proxyDelays.cbegin(); it != m_proxyDelays.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariant ClashService::configEntityValue() const
{
    // Until settings have arrived this is an invalid QVariant, which QML sees as undefined; the
    // three getters below follow the same rule.
    return m_configEntity ? QVariant::fromValue(*m_configEntity) : QVariant();
}

QVariant ClashService::modeValue() const
{
    return m_configEntity ? m_configEntity->modeValue() : QVariant();
}

QVariant ClashService::mixedPortValue() const
{
    return m_configEntity ? m_configEntity->mixedPortValue() : QVariant();
}

QVariant ClashService::socksPortValue() const
{
    return m_configEntity ? m_configEntity->socksPortValue() : QVariant();
}

// An unknown name, or a document without a "proxies" object, gives an empty map. Otherwise the map
// holds those of "name", "type", "now" and "all" that the entry has; absent keys are left out, so
// a plain node without members has no "all".
QVariantMap ClashService::proxyEntry(const QString& name) const
{
    const auto group = m_proxies.find("proxies");
    if (group == m_proxies.end() || !group->is_object())
        return {};
    const auto entry = group->find(name.toStdString());
    if (entry == group->end() || !entry->is_object())
        return {};
    QVariantMap map;
    for (const char* key : {"name", "type", "now"}) {
        if (entry->contains(key))
            map.insert(QString::fromLatin1(key), jsonToVariant((*entry)[key]));
    }
    if (entry->contains("all") && (*entry)["all"].is_array()) {
        QStringList all;
        for (const auto& member : (*entry)["all"]) {
            // Members that are not strings are skipped, and the rest keep their order.
            if (member.is_string())
                all << QString::fromStdString(member.get<std::string>());
        }
        map.insert(QStringLiteral("all"), all);
    }
    return map;
}

void ClashService::registerTrayListener()
{
    if (isDesktop())
        TrayManager::instance().addListener(this);
}

// "Is running", 3 s after each start, except on Windows.
void ClashService::scheduleRunningNotice()
{
    // Each call creates its own timer, so two starts within 3 s give two notices. As a child of
    // the service it is destroyed with it, and no notice follows.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Deferred because this runs inside the timer's own signal, where deleting the sender
        // directly is not allowed.
        timer->deleteLater();
        if (QSysInfo::productType() == u"windows")
            return;
        if (auto* notifications = ServiceRegistry::instance().find<NotificationService>())
            notifications->showNotification(
                ClashTranslations::instance().translate(QStringLiteral("Is running")));
    });
    timer->start(3000);
}
