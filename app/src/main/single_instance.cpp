#include "main/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

Q_LOGGING_CATEGORY(lcSingleInstance, "corvel.single_instance")

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

// The running instance may be between taking the lock and listening.
constexpr int kConnectAttempts = 20;
constexpr int kAttemptWaitMs = 150;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder))
{
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (m_folder.isEmpty())
        m_folder = QDir::tempPath();
    // Only its owner may ask it to do anything.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == kShowRequest) {
                    qCInfo(lcSingleInstance) << "a second launch asked for the window";
                    Q_EMIT activationRequested();
                }
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("corvel-pro.socket"));
}

QString SingleInstance::lockPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("corvel-pro.lock"));
}

bool SingleInstance::claim()
{
    QDir().mkpath(m_folder);
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: a long-running client keeps its lock. A lock whose
    // process is gone counts as stale and is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return listen();
    }
    if (lock->error() != QLockFile::LockFailedError) {
        // No lock to be had (a folder we cannot write): run rather than refuse.
        qCWarning(lcSingleInstance) << "cannot take" << lockPath() << "; running without it";
        return true;
    }
    if (!askRunningInstance())
        qCWarning(lcSingleInstance) << "Corvel Pro is already running but did not answer";
    return false;
}

bool SingleInstance::listen()
{
    // A socket file left by a client that crashed would refuse the name.
    QLocalServer::removeServer(socketPath());
    if (m_server.listen(socketPath()))
        qCInfo(lcSingleInstance).noquote() << "listening for later launches on" << socketPath();
    else
        qCWarning(lcSingleInstance) << "cannot listen on" << socketPath() << m_server.errorString()
                                    << "; a second launch cannot reach this one";
    return true;
}

bool SingleInstance::askRunningInstance() const
{
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000)) {
            socket.write(kShowRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(kAttemptWaitMs);
    }
    return false;
}
