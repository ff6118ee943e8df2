#include "platform/linux/kde_system_proxy.h"

#include "base/atomic_file.h"
#include "platform/linux/config_lines.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcKdeProxy, "corvel.kde_system_proxy")

namespace {

const QString kGroup = QStringLiteral("Proxy Settings");
const QString kProxyType = QStringLiteral("ProxyType");
// ProxyType values: 0 no proxy, 1 manual proxies.
const QString kNoProxy = QStringLiteral("0");
const QString kManualProxy = QStringLiteral("1");

QString entryKey(SystemProxy::Kind kind)
{
    return systemProxyKindName(kind) + QStringLiteral("Proxy");
}

// "http://127.0.0.1 7896": KDE separates the port with a space. An HTTPS
// proxy is reached by plain HTTP CONNECT, so both use the http scheme.
QString entryValue(SystemProxy::Kind kind, const QString& host, int port)
{
    const QString scheme =
        kind == SystemProxy::Kind::Socks ? QStringLiteral("socks://") : QStringLiteral("http://");
    return scheme + host + QLatin1Char(' ') + QString::number(port);
}

// The host of an entry written in that form (or with a ':' port).
QString entryHost(const QString& value)
{
    QString rest = value.trimmed();
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    rest = rest.section(QLatin1Char(' '), 0, 0);
    if (rest.startsWith(QLatin1Char('[')))
        return rest.mid(1, rest.indexOf(QLatin1Char(']')) - 1);
    if (rest.count(QLatin1Char(':')) == 1)
        rest = rest.section(QLatin1Char(':'), 0, 0);
    return rest;
}

QString readFile(const QString& path)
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

KdeSystemProxy::KdeSystemProxy(QString configPath, QDBusConnection bus)
    : m_configPath(std::move(configPath)), m_bus(std::move(bus))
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

void KdeSystemProxy::apply(Kind kind, const QString& host, int port)
{
    requireValidProxyTarget(host, port);
    ConfigLines lines(readFile(m_configPath));
    lines.setValue(kGroup, entryKey(kind), entryValue(kind, host, port));
    lines.setValue(kGroup, kProxyType, kManualProxy);
    write(lines.text());
    announceChange();
}

void KdeSystemProxy::clean()
{
    if (!QFileInfo::exists(m_configPath))
        return;
    ConfigLines lines(readFile(m_configPath));
    const QString before = lines.text();
    for (Kind kind : {Kind::Http, Kind::Https, Kind::Socks}) {
        const auto value = lines.value(kGroup, entryKey(kind));
        if (value && isLoopbackProxyHost(entryHost(*value)))
            lines.remove(kGroup, entryKey(kind));
    }
    if (lines.value(kGroup, kProxyType).value_or(kNoProxy) != kNoProxy)
        lines.setValue(kGroup, kProxyType, kNoProxy);
    if (lines.text() == before)
        return;
    write(lines.text());
    announceChange();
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
