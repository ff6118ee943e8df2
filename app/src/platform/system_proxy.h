#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The operating system's proxy setting. One implementation per desktop
// system, chosen once by the platform factory; the client only ever points
// it at its own local core, so the host it is given is a loopback address.
class SystemProxy
{
public:
    enum class Kind { Http, Https, Socks };

    virtual ~SystemProxy();

    // Points the system's proxy of one kind at host:port and switches the
    // system to manual proxies. Throws std::runtime_error on failure.
    virtual QCoro::Task<void> setProxy(Kind kind, QString host, int port) = 0;

    // Switches off every proxy setting this facility manages: proxies go back
    // to "none" and the entries that point at this machine are removed.
    // Throws std::runtime_error on failure.
    virtual QCoro::Task<void> cleanProxy() = 0;
};

// The process-wide system-proxy object, created on first use.
SystemProxy& proxyManager();

// "http", "https" or "socks".
QString systemProxyKindName(SystemProxy::Kind kind);

// True for the hosts this client points the system at (127.0.0.1, ::1,
// localhost): cleaning removes only entries that name one of them.
bool isLoopbackProxyHost(const QString& host);

// Throws std::runtime_error unless host is a plain host name or IP address
// and port is 1 to 65535, so nothing else can reach a settings file.
void requireValidProxyTarget(const QString& host, int port);
