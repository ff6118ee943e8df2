/*
 * Gives the desktop's proxy settings back at start-up if an earlier run left them pointing at our
 * port. recoverSystemProxy() asks in order whether the settings are ours, whether anything accepts
 * on the port, and whether our own core reports that port. Only a yes to the last keeps settings
 * that are ours. A failed check of the core counts as a no, so doubt leads to giving the settings
 * back.
 */
#include "main/system_proxy_recovery.h"

#include "net/download_limits.h"
#include "net/http_client.h"
#include "platform/system_proxy.h"
#include "service/core_controller.h"

#include <QCoro/QCoroAbstractSocket>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <chrono>
#include <exception>

Q_LOGGING_CATEGORY(lcProxyRecovery, "corvel.system_proxy_recovery")

namespace {

constexpr int kLocalLimitMs = 2000;

// A refused connection on loopback answers at once; the limit only covers a
// listener too busy to accept.
QCoro::Task<bool> portAnswers(int port)
{
    QTcpSocket socket;
    const bool connected = co_await qCoro(socket).connectToHost(
        QHostAddress(QHostAddress::LocalHost), quint16(port), QIODevice::ReadWrite,
        std::chrono::milliseconds(kLocalLimitMs));
    co_return connected;
}

// Whether this process's core serves the port: only it knows the secret,
// and its settings name the port.
QCoro::Task<bool> ownCoreServes(int port, int controllerPort)
{
    // Checked before the number goes into an address; without a usable control port the core
    // cannot be recognised.
    if (controllerPort < 1 || controllerPort > 65535)
        co_return false;
    HttpClientOptions options;
    options.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(controllerPort);
    options.headers = {
        {QByteArrayLiteral("Authorization"), "Bearer " + CoreController::secret().toLatin1()}};
    options.connectTimeoutMs = kLocalLimitMs;
    options.receiveTimeoutMs = kLocalLimitMs;
    // Keeps the body cap of 4 MiB but shortens the deadline to 2 * 2000 = 4000 ms, so a listener
    // that trickles its answer cannot hold up the start.
    DownloadLimit{DownloadLimits::kPanelJson.maxBodyBytes, 2 * kLocalLimitMs}.applyTo(options);
    HttpClient client(options);
    try {
        // Named, not awaited as a temporary: GCC 12 destroys the temporaries
        // of a co_await expression twice.
        QCoro::Task<HttpResponse> request = client.get(QStringLiteral("/configs"));
        const HttpResponse response = co_await request;
        const nlohmann::ordered_json settings = response.json();
        // A missing "mixed-port" reads as 0, which never equals the range-checked port. One of the
        // wrong type throws and ends in the handler below.
        co_return settings.is_object() && settings.value("mixed-port", 0) == port;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

QCoro::Task<bool> recoverSystemProxy(SystemProxy& proxy, int ownPort, int controllerPort)
{
    // portAnswers() narrows the port to 16 bits, where 65536 would become 0.
    if (ownPort < 1 || ownPort > 65535)
        co_return false;
    try {
        proxy.setOwnPort(ownPort);
        if (!co_await proxy.isSetByUs())
            co_return false;
        const bool answers = co_await portAnswers(ownPort);
        bool ours = false;
        if (answers) {
            // Asked only when something accepted, so a refused port costs no HTTP request.
            QCoro::Task<bool> check = ownCoreServes(ownPort, controllerPort);
            ours = co_await check;
        }
        if (ours) {
            qCInfo(lcProxyRecovery).noquote() << "the system proxy points at port" << ownPort
                                              << "where our core runs: left as it is";
            co_return false;
        }
        co_await proxy.cleanProxy();
        qCInfo(lcProxyRecovery).noquote()
            << "the system proxy still pointed at port" << ownPort
            << (answers ? "where another program answers" : "with nothing listening")
            << "(an earlier run did not end cleanly): the user's own settings are back";
        // Reached only once cleanProxy() has finished; if it throws, the answer is false.
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcProxyRecovery).noquote()
            << "could not give the system proxy settings back:" << e.what();
    }
    co_return false;
}
