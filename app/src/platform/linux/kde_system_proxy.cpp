#include "platform/linux/kde_system_proxy.h"

#include "base/atomic_file.h"
#include "platform/linux/config_lines.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcKdeProxy, "corvel.kde_system_proxy")

namespace {

const QString kProxyGroup = QStringLiteral("Proxy Settings");
const QString kProxyType = QStringLiteral("ProxyType");
const QString kNoProxyFor = QStringLiteral("NoProxyFor");
const QString kReversed = QStringLiteral("ReversedException");
// ProxyType values: 0 no proxy, 1 manual proxies.
const QString kNoProxy = QStringLiteral("0");
const QString kManualProxy = QStringLiteral("1");

QString entryKey(SystemProxy::Kind kind)
{
    return systemProxyKindName(kind) + QStringLiteral("Proxy");
}

// Every entry we write, so every entry we save first.
QStringList savedKeys()
{
    return {kProxyType,
            entryKey(SystemProxy::Kind::Http),
            entryKey(SystemProxy::Kind::Https),
            entryKey(SystemProxy::Kind::Socks),
            kNoProxyFor,
            kReversed};
}

// "http://127.0.0.1 7896": KDE separates the port with a space. An HTTPS
// proxy is reached by plain HTTP CONNECT, so both use the http scheme.
QString entryValue(SystemProxy::Kind kind, const QString& host, int port)
{
    const QString scheme =
        kind == SystemProxy::Kind::Socks ? QStringLiteral("socks://") : QStringLiteral("http://");
    return scheme + host + QLatin1Char(' ') + QString::number(port);
}

// Host and port of an entry written in that form (or with a ':' port); the
// port is -1 when there is none.
std::pair<QString, int> entryTarget(const QString& value)
{
    QString rest = value.trimmed();
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    QString port = rest.section(QLatin1Char(' '), 1, 1);
    rest = rest.section(QLatin1Char(' '), 0, 0);
    QString host = rest;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        host = rest.mid(1, close - 1);
        if (port.isEmpty() && rest.mid(close + 1).startsWith(QLatin1Char(':')))
            port = rest.mid(close + 2);
    } else if (rest.count(QLatin1Char(':')) == 1) {
        host = rest.section(QLatin1Char(':'), 0, 0);
        if (port.isEmpty())
            port = rest.section(QLatin1Char(':'), 1, 1);
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    return {host, ok ? number : -1};
}

// KDE writes a domain suffix with a leading dot.
QString withBypassHosts(const std::optional<QString>& current)
{
    QStringList hosts;
    for (const QString& host : current.value_or(QString()).split(QLatin1Char(',')))
        if (!host.trimmed().isEmpty())
            hosts << host.trimmed();
    for (QString host : SystemProxy::bypassHosts()) {
        if (host.startsWith(QStringLiteral("*.")))
            host.remove(0, 1);
        if (!hosts.contains(host))
            hosts << host;
    }
    return hosts.join(QLatin1Char(','));
}

QJsonObject snapshot(const ConfigLines& lines)
{
    QJsonObject values;
    for (const QString& key : savedKeys()) {
        const auto value = lines.value(kProxyGroup, key);
        values.insert(key, value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    }
    return values;
}

void restore(ConfigLines& lines, const QJsonObject& values)
{
    for (const QString& key : savedKeys()) {
        const QJsonValue value = values.value(key);
        if (value.isString())
            lines.setValue(kProxyGroup, key, value.toString());
        else
            lines.remove(kProxyGroup, key);
    }
}

// Without a backup (an entry left by a run from before backups existed):
// proxies off, and the entries that point at this machine removed.
void cleanWithoutBackup(ConfigLines& lines)
{
    for (SystemProxy::Kind kind : SystemProxy::kKinds) {
        const auto value = lines.value(kProxyGroup, entryKey(kind));
        if (value && isLoopbackProxyHost(entryTarget(*value).first))
            lines.remove(kProxyGroup, entryKey(kind));
    }
    if (lines.value(kProxyGroup, kProxyType).value_or(kNoProxy) != kNoProxy)
        lines.setValue(kProxyGroup, kProxyType, kNoProxy);
}

QString readConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace

KdeSystemProxy::KdeSystemProxy(QString configPath, QDBusConnection bus, QString backupPath)
    : m_configPath(std::move(configPath)), m_bus(std::move(bus)),
      m_backup(QStringLiteral("kde"), std::move(backupPath))
{}

QString KdeSystemProxy::defaultConfigPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kioslaverc"));
}

bool KdeSystemProxy::isInUse(const QString& configPath)
{
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return true;
    return QFileInfo::exists(configPath);
}

ConfigLines KdeSystemProxy::read() const
{
    return ConfigLines(readConfigFile(m_configPath));
}

bool KdeSystemProxy::isOurs() const
{
    return QFileInfo::exists(m_configPath) && isOurs(read(), m_backup.load());
}

bool KdeSystemProxy::isOurs(const ConfigLines& lines,
                            const std::optional<QJsonObject>& backup) const
{
    if (lines.value(kProxyGroup, kProxyType) != kManualProxy)
        return false;
    const QJsonObject applied =
        backup ? backup->value(QStringLiteral("applied")).toObject() : QJsonObject();
    for (Kind kind : SystemProxy::kKinds) {
        const auto value = lines.value(kProxyGroup, entryKey(kind));
        if (!value)
            continue;
        const auto [host, port] = entryTarget(*value);
        if (!isLoopbackProxyHost(host))
            continue;
        if (applied.value(systemProxyKindName(kind)).toInt(-1) == port)
            return true;
        if (kind != Kind::Socks && ownPort() > 0 && port == ownPort())
            return true;
    }
    return false;
}

void KdeSystemProxy::apply(Kind kind, const QString& host, int port)
{
    requireValidProxyTarget(host, port);
    ConfigLines lines = read();
    std::optional<QJsonObject> backup = m_backup.load();
    // The entries in force are the user's: they are what cleaning gives back.
    if (!isOurs(lines, backup))
        backup = QJsonObject{{QStringLiteral("values"), snapshot(lines)}};
    QJsonObject applied = backup->value(QStringLiteral("applied")).toObject();
    applied.insert(systemProxyKindName(kind), port);
    backup->insert(QStringLiteral("applied"), applied);
    m_backup.save(*backup);

    lines.setValue(kProxyGroup, entryKey(kind), entryValue(kind, host, port));
    lines.setValue(kProxyGroup, kNoProxyFor,
                   withBypassHosts(lines.value(kProxyGroup, kNoProxyFor)));
    // A reversed list would send only the bypass hosts through the proxy.
    lines.setValue(kProxyGroup, kReversed, QStringLiteral("false"));
    lines.setValue(kProxyGroup, kProxyType, kManualProxy);
    write(lines.text());
    announceChange();
}

void KdeSystemProxy::clean()
{
    const std::optional<QJsonObject> backup = m_backup.load();
    if (!QFileInfo::exists(m_configPath)) {
        m_backup.remove();
        return;
    }
    ConfigLines lines = read();
    if (!isOurs(lines, backup)) {
        // Someone else's entries now: the saved ones are out of date.
        m_backup.remove();
        return;
    }
    const QString before = lines.text();
    if (backup)
        restore(lines, backup->value(QStringLiteral("values")).toObject());
    else
        cleanWithoutBackup(lines);
    if (lines.text() != before) {
        write(lines.text());
        announceChange();
    }
    m_backup.remove();
}

void KdeSystemProxy::write(const QString& text) const
{
    // A kioslaverc kept elsewhere and linked here (dotfile managers do
    // that) is written where it lives, so the link stays a link.
    const QFileInfo info(m_configPath);
    const QString target = info.exists() ? info.canonicalFilePath() : m_configPath;
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Keep the file's own permissions; a new file is the user's alone.
    const QFileDevice::Permissions permissions =
        info.exists() ? QFile::permissions(target)
                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const AtomicFile::Outcome outcome = AtomicFile::write(target, text.toUtf8(), permissions);
    if (!outcome.ok)
        throw std::runtime_error("cannot write " + target.toStdString() + ": " +
                                 outcome.error.toStdString());
}

void KdeSystemProxy::announceChange() const
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"),
                                                     QStringLiteral("org.kde.KIO.Scheduler"),
                                                     QStringLiteral("reparseSlaveConfiguration"));
    signal << QString();
    // Programs started later read the file anyway, so a missing bus only
    // delays the change for the ones already running.
    if (!m_bus.isConnected() || !m_bus.send(signal))
        qCWarning(lcKdeProxy) << "KDE proxy change not announced: no session bus";
}

QCoro::Task<void> KdeSystemProxy::setProxy(Kind kind, QString host, int port)
{
    apply(kind, host, port);
    co_return;
}

QCoro::Task<void> KdeSystemProxy::cleanProxy()
{
    clean();
    co_return;
}

QCoro::Task<bool> KdeSystemProxy::isSetByUs()
{
    co_return isOurs();
}
