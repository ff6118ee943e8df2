#pragma once

#include <QProcess>
#include <QString>
#include <memory>

// A real SOCKS5 server (microsocks) on 127.0.0.1 for the core's nodes to
// reach; stopped on destruction.
class MicroSocks
{
public:
    MicroSocks();
    ~MicroSocks();
    MicroSocks(const MicroSocks&) = delete;
    MicroSocks& operator=(const MicroSocks&) = delete;

    quint16 port() const { return m_port; }
    bool isListening() const;

private:
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// Whether something accepts connections on 127.0.0.1:port.
bool acceptsConnections(quint16 port);
