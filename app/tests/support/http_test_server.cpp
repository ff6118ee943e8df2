/*
 * Collects bytes per socket until a whole HTTP request has arrived, then answers it from a script.
 * The partial request is kept as a property of the socket itself, so connections do not mix. A
 * complete request is recorded, announced by a signal and given to the handler, whose reply goes
 * out at once or in timed pieces before the socket is disconnected.
 */
#include "http_test_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const char kBufferProperty[] = "httpTestBuffer";

// Returns nullopt while bytes are still missing, so the caller can retry with a longer buffer.
// Without a Content-Length header the body counts as empty.
std::optional<HttpTestServer::Request> parseRequest(const QByteArray& buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // value() yields an empty array for a missing part, so a short request line gives an empty
    // method or target instead of an out-of-range access.
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    HttpTestServer::Request request;
    request.method = start.value(0);
    request.target = start.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n": with headerEnd at 35 and a Content-Length of 5, the
    // buffer must hold 44 bytes.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    return request;
}

QByteArray reasonOf(int status)
{
    return status < 300 ? "OK" : status < 500 ? "Client Error" : "Server Error";
}

} // namespace

QByteArray HttpTestServer::Request::header(QByteArrayView name) const
{
    // The first match wins when a header is repeated; an absent header and an empty one both give
    // an empty array.
    for (const auto& [key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpTestServer::HttpTestServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

bool HttpTestServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void HttpTestServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpTestServer::onData(QTcpSocket* socket)
{
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, buffer);
    const auto request = parseRequest(buffer);
    if (!request)
        return;
    socket->setProperty(kBufferProperty, QByteArray());
    // Recorded before the signal, so a slot already finds the request in requests().
    m_requests.append(*request);
    Q_EMIT requestReceived();
    if (const auto reply = m_handler(*request))
        respond(socket, *reply);
}

void HttpTestServer::respond(QTcpSocket* socket, const Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                      reasonOf(reply.status) +
                      "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                      "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n");
    if (reply.pieceIntervalMs <= 0) {
        socket->write(reply.body);
        // Bytes still waiting to be written are sent before the connection closes.
        socket->disconnectFromHost();
        return;
    }
    // As a child of the socket, the timer ends with it when the client hangs up early.
    auto* timer = new QTimer(socket);
    auto remaining = std::make_shared<QByteArray>(reply.body);
    // A piece of 0 bytes would never empty the body. With 10 bytes and pieces of 4, three ticks
    // send 4, 4 and 2.
    const int pieceBytes = std::max(reply.pieceBytes, 1);
    connect(timer, &QTimer::timeout, socket, [socket, timer, remaining, pieceBytes] {
        socket->write(remaining->left(pieceBytes));
        remaining->remove(0, pieceBytes);
        if (remaining->isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(reply.pieceIntervalMs);
}
