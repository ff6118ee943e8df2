#include "main/system_proxy_recovery.h"

#include "platform/system_proxy.h"

#include <QCoro/QCoroAbstractSocket>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <chrono>
#include <exception>

Q_LOGGING_CATEGORY(lcProxyRecovery, "corvel.system_proxy_recovery")

namespace {

// A refused connection on loopback answers at once; the limit only covers a
// listener too busy to accept.
QCoro::Task<bool> portAnswers(int port)
{
    QTcpSocket socket;
    const bool connected =
        co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port),
                                             QIODevice::ReadWrite, std::chrono::milliseconds(2000));
    co_return connected;
}

} // namespace

QCoro::Task<bool> recoverSystemProxy(SystemProxy& proxy, int ownPort)
{
    if (ownPort < 1 || ownPort > 65535)
        co_return false;
    try {
        proxy.setOwnPort(ownPort);
        if (!co_await proxy.isSetByUs())
            co_return false;
        if (co_await portAnswers(ownPort)) {
            qCInfo(lcProxyRecovery).noquote()
                << "the system proxy points at port" << ownPort << "and it answers: left as it is";
            co_return false;
        }
        co_await proxy.cleanProxy();
        qCInfo(lcProxyRecovery).noquote()
            << "the system proxy still pointed at port" << ownPort
            << "with nothing listening (an earlier run did not end cleanly): the user's own "
               "settings are back";
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcProxyRecovery).noquote()
            << "could not give the system proxy settings back:" << e.what();
    }
    co_return false;
}
