#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The operating system's proxy setting. One implementation per desktop
// system, chosen once by the platform factory; the client only ever points
// it at its own local core, so the host it is given is a loopback address.
//
// The settings are the user's: before the first change the implementation
// records what was there, and cleaning gives exactly that back. Settings
// that no longer point at this client (the user set up another proxy
// meanwhile) are never touched.
class SystemProxy
{
public:
    enum class Kind { Http, Https, Socks };
    static constexpr Kind kKinds[] = {Kind::Http, Kind::Https, Kind::Socks};

    virtual ~SystemProxy();

    // Points the system's proxy of one kind at host:port, switches the
    // system to manual proxies and writes the bypass list with it. Throws
    // std::runtime_error on failure.
    virtual QCoro::Task<void> setProxy(Kind kind, QString host, int port) = 0;

    // Gives the user's own settings back when the current ones are ours;
    // leaves settings that are not ours alone. Throws std::runtime_error on
    // failure.
    virtual QCoro::Task<void> cleanProxy() = 0;

    // Whether the current settings point at this client: at ownPort() on
    // this machine, or as recorded when this client set them.
    virtual QCoro::Task<bool> isSetByUs();

    // The local port this client's proxy listens on (the mixed port).
    void setOwnPort(int port) { m_ownPort = port; }
    int ownPort() const { return m_ownPort; }

    // What never goes through our proxy: this machine, the private networks
    // and multicast-DNS names, in GNOME's notation ("*.local" for a suffix).
    static QStringList bypassHosts();

private:
    int m_ownPort = 0;
};

// The process-wide system-proxy object, created on first use.
SystemProxy& proxyManager();

// "http", "https" or "socks".
QString systemProxyKindName(SystemProxy::Kind kind);

// True for the hosts this client points the system at (127.0.0.1, ::1,
// localhost).
bool isLoopbackProxyHost(const QString& host);

// Throws std::runtime_error unless host is a plain host name or IP address
// and port is 1 to 65535, so nothing else can reach a settings file.
void requireValidProxyTarget(const QString& host, int port);
