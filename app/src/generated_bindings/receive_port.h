#pragma once

#include <QObject>
#include <QString>

// The host side of the core's message bridge: a numbered port the core can
// post texts to from any of its threads. Each post becomes a queued event on
// the thread the port lives in and is emitted there as message(). Once the
// port is closed (or destroyed) its number is gone: a later post is refused
// and a text already queued is dropped.
class ReceivePort : public QObject
{
    Q_OBJECT

public:
    explicit ReceivePort(QObject* parent = nullptr);
    ~ReceivePort() override;

    // The number to hand to the core; unique for the life of the process.
    qint64 sendPort() const { return m_number; }
    bool isClosed() const { return m_closed; }
    void close();

    // The interface for init_native_api_bridge: a static struct whose post
    // routes to the open port of that number.
    static void* hostApi();

Q_SIGNALS:
    void message(const QString& text);

private:
    static bool post(qint64 port, const char* utf8);
    void deliver(const QString& text);

    qint64 m_number;
    bool m_closed = false;
};
