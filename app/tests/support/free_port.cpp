/*
 * Picks loopback port numbers for tests that must name a port before anything listens on it.
 * Candidates are drawn at random outside the kernel's ephemeral range, tried with a real TCP and
 * UDP bind, and remembered so that no number is returned twice in one process.
 */
#include "free_port.h"

#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>
#include <stdexcept>
#include <utility>

namespace {

// Ports below the kernel's ephemeral range, which connect() and bind(0) never hand out.
std::pair<int, int> portsOutsideTheEphemeralRange()
{
    int low = 32768;
    int high = 60999;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const auto fields = file.readAll().simplified().split(' ');
        if (fields.size() == 2) {
            low = fields[0].toInt();
            high = fields[1].toInt();
        }
    }
    // With 32768 and 60999 this gives 10000 to 32767; if the range starts at 1024 instead, it
    // gives 61000 to 65535.
    if (low > 12000)
        return {10000, low - 1};
    return {high + 1, 65535};
}

bool bindable(quint16 port)
{
    // Both sockets close on return, which leaves the port free for the caller.
    QTcpServer tcp;
    QUdpSocket udp;
    return tcp.listen(QHostAddress::LocalHost, port) &&
           udp.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress);
}

} // namespace

quint16 freePort()
{
    static QMutex mutex;
    static QSet<quint16> handedOut;
    static const auto range = portsOutsideTheEphemeralRange();
    const QMutexLocker lock(&mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // bounded() excludes its upper end, hence the + 1.
        const auto port = static_cast<quint16>(
            QRandomGenerator::global()->bounded(range.first, range.second + 1));
        if (!handedOut.contains(port) && bindable(port)) {
            handedOut.insert(port);
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}
