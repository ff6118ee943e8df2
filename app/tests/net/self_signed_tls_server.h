#pragma once

#include <QSslServer>

// A TLS listener on 127.0.0.1 whose certificate is self-signed and made on
// the spot, so no client that verifies certificates may complete a handshake.
class SelfSignedTlsServer
{
public:
    SelfSignedTlsServer();

    // False when the certificate could not be made or the port not bound.
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QSslServer m_server;
};
