#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port) for client tests.
// Every request is recorded and passed to the handler; the handler's reply is
// sent back, or, when it returns nullopt, the connection is held open without
// an answer. One request per connection (the reply closes it).
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;
        QByteArray body;

        QByteArray header(QByteArrayView name) const;
    };

    struct Reply
    {
        int status = 200;
        Headers headers;
        QByteArray body;
        // When > 0 the body is sent in pieces of `pieceBytes`, one every
        // `pieceIntervalMs` (headers at once).
        int pieceIntervalMs = 0;
        int pieceBytes = 1;
    };

    using Handler = std::function<std::optional<Reply>(const Request&)>;

    explicit HttpTestServer(Handler handler, QObject* parent = nullptr);

    // Listens on 127.0.0.1:port (0: a free one); false if that fails.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    const QList<Request>& requests() const { return m_requests; }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Reply& reply);

    Handler m_handler;
    QTcpServer m_server;
    QList<Request> m_requests;
};
