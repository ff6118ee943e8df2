/*
 * Holds what the desktop implementations of the system proxy share: the bypass list, the names of
 * the proxy kinds and the checks on a host and port. The helpers keep no changing state and can be
 * called in any order.
 */
#include "platform/system_proxy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <stdexcept>
#include <string>

SystemProxy::~SystemProxy() = default;

// The default for implementations that cannot tell whose settings are active.
QCoro::Task<bool> SystemProxy::isSetByUs()
{
    co_return false;
}

QStringList SystemProxy::bypassHosts()
{
    return {QStringLiteral("localhost"),
            QStringLiteral("127.0.0.0/8"),
            QStringLiteral("::1"),
            QStringLiteral("10.0.0.0/8"),
            QStringLiteral("172.16.0.0/12"),
            QStringLiteral("192.168.0.0/16"),
            QStringLiteral("169.254.0.0/16"),
            QStringLiteral("fc00::/7"),
            QStringLiteral("fe80::/10"),
            QStringLiteral("*.local")};
}

QString systemProxyKindName(SystemProxy::Kind kind)
{
    switch (kind) {
    case SystemProxy::Kind::Http:
        return QStringLiteral("http");
    case SystemProxy::Kind::Https:
        return QStringLiteral("https");
    case SystemProxy::Kind::Socks:
        return QStringLiteral("socks");
    }
    // Reached only by a value cast from outside the enumeration.
    return QString();
}

bool isLoopbackProxyHost(const QString& host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(trimmed);
    return !address.isNull() && address.isLoopback();
}

void requireValidProxyTarget(const QString& host, int port)
{
    if (port < 1 || port > 65535)
        throw std::runtime_error("proxy port out of range: " + std::to_string(port));
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.:-]+$"));
    if (!hostPattern.match(host).hasMatch())
        throw std::runtime_error("not a proxy host name or address: \"" + host.toStdString() +
                                 "\"");
}
