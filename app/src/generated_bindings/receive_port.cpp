/*
 * Routes texts posted from core threads to ReceivePort objects on their own threads. Each port
 * enters itself in a process-wide table under its number and leaves it on close(). The core calls
 * through the struct from hostApi() into post(), which finds the port under the table's lock and
 * queues deliver() on its thread.
 */
#include "generated_bindings/receive_port.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <clash_core.h>

namespace {

// Holds plain pointers and owns none of them; a port must remove itself before it goes.
struct OpenPorts
{
    QMutex mutex;
    QHash<qint64, ReceivePort*> ports;
};

OpenPorts& openPorts()
{
    static OpenPorts table;
    return table;
}

// Counting starts at 1, so no port is handed the number 0.
std::atomic<qint64> nextNumber{1};

} // namespace

ReceivePort::ReceivePort(QObject* parent) : QObject(parent), m_number(nextNumber.fetch_add(1))
{
    OpenPorts& table = openPorts();
    const QMutexLocker lock(&table.mutex);
    table.ports.insert(m_number, this);
}

ReceivePort::~ReceivePort()
{
    // Done here, before the QObject base is torn down, so that post() cannot find a half-destroyed
    // port.
    close();
}

// Repeated calls do nothing. m_closed is a plain bool that deliver() reads, so call this on the
// port's own thread.
void ReceivePort::close()
{
    if (m_closed)
        return;
    m_closed = true;
    OpenPorts& table = openPorts();
    const QMutexLocker lock(&table.mutex);
    table.ports.remove(m_number);
}

// Called on a core thread. The table's lock keeps the port alive while the
// event is queued; Qt drops queued events of an object that is deleted.
bool ReceivePort::post(qint64 port, const char* utf8)
{
    // Copied before queueing, since the caller's buffer need not outlive this call; a null pointer
    // becomes an empty text.
    const QString text = QString::fromUtf8(utf8 ? utf8 : "");
    OpenPorts& table = openPorts();
    const QMutexLocker lock(&table.mutex);
    ReceivePort* receiver = table.ports.value(port);
    if (!receiver)
        return false;
    QMetaObject::invokeMethod(
        receiver, [receiver, text] { receiver->deliver(text); }, Qt::QueuedConnection);
    return true;
}

void ReceivePort::deliver(const QString& text)
{
    // Catches texts that were queued before close() but run after it.
    if (!m_closed)
        Q_EMIT message(text);
}

void* ReceivePort::hostApi()
{
    static CorvelHostApi api{
        1, [](int64_t port, const char* utf8) { return ReceivePort::post(port, utf8); }};
    return &api;
}
