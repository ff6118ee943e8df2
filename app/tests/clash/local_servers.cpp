/*
 * Runs microsocks as a child process on a port picked beforehand and counts it as up once a TCP
 * connection to that port succeeds.
 */
#include "local_servers.h"

#include "clash_fixture.h"

#include <QTcpSocket>

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

MicroSocks::MicroSocks() : m_port(clash::test::freePort()), m_process(std::make_unique<QProcess>())
{
    m_process->start(QStringLiteral("microsocks"),
                     {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(m_port)});
    m_process->waitForStarted(10000);
    // A started process may not be listening yet, so the constructor polls the port for up to 10
    // seconds.
    waitUntil([this] { return acceptsConnections(m_port); }, 10000);
}

MicroSocks::~MicroSocks()
{
    // Termination gets 5 seconds before the kill; the last wait lets the process end before
    // QProcess is destroyed.
    m_process->terminate();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
    m_process->waitForFinished(5000);
}

bool MicroSocks::isListening() const
{
    return acceptsConnections(m_port);
}
