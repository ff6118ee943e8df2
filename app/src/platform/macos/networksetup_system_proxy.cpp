/*
 * Sets and clears the macOS proxy by running the networksetup tool, one process at a time. Proxies
 * belong to a network service there, so both operations first list the services and then repeat
 * their commands for each one. Every command goes through run(), whose exception ends the whole
 * operation: services already handled keep their change and the remaining ones are not reached.
 */
#include "platform/macos/networksetup_system_proxy.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <stdexcept>

namespace {

const QString kTool = QStringLiteral("/usr/sbin/networksetup");
constexpr int kTimeoutMs = 30000;

QString setCommand(SystemProxy::Kind kind)
{
    switch (kind) {
    case SystemProxy::Kind::Http:
        return QStringLiteral("-setwebproxy");
    case SystemProxy::Kind::Https:
        return QStringLiteral("-setsecurewebproxy");
    case SystemProxy::Kind::Socks:
        return QStringLiteral("-setsocksfirewallproxy");
    }
    return QString();
}

} // namespace

// The arguments are taken by value because the coroutine is suspended while the tool runs and
// still needs them for its error message.
QCoro::Task<QString> NetworkSetupSystemProxy::run(QStringList arguments)
{
    QProcess process;
    auto coro = qCoro(process);
    const bool started = co_await coro.start(kTool, arguments, QIODevice::ReadOnly);
    if (!started)
        throw std::runtime_error("cannot start networksetup: " +
                                 process.errorString().toStdString());
    // Gives false after 30 seconds; the exception below then destroys the QProcess, which kills a
    // tool still running.
    const bool finished = co_await coro.waitForFinished(std::chrono::milliseconds(kTimeoutMs));
    // The exit status and code mean something only once the process has finished, so that is
    // tested first.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(
            "networksetup " + arguments.join(QLatin1Char(' ')).toStdString() +
            " failed: " + process.readAllStandardError().trimmed().toStdString());
    co_return QString::fromUtf8(process.readAllStandardOutput());
}

// Every network service by name; a leading '*' only marks one as disabled.
QCoro::Task<QStringList> NetworkSetupSystemProxy::networkServices()
{
    QStringList arguments{QStringLiteral("-listallnetworkservices")};
    const QString output = co_await run(std::move(arguments));
    QStringList services;
    // An explanation line followed by "Wi-Fi" and "*Ethernet" yields Wi-Fi and Ethernet: disabled
    // services are included, so they are configured as well.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line explains the asterisk.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString name = lines[i].trimmed();
        if (name.startsWith(QLatin1Char('*')))
            name = name.mid(1).trimmed();
        if (!name.isEmpty())
            services << name;
    }
    co_return services;
}

QCoro::Task<void> NetworkSetupSystemProxy::setProxy(Kind kind, QString host, int port)
{
    requireValidProxyTarget(host, port);
    const QStringList services = co_await networkServices();
    for (const QString& service : services) {
        // The arguments go to the tool as a list without a shell, so a service name with spaces
        // stays one argument.
        QStringList arguments{setCommand(kind), service, host, QString::number(port)};
        co_await run(std::move(arguments));
    }
}

QCoro::Task<void> NetworkSetupSystemProxy::cleanProxy()
{
    const QStringList services = co_await networkServices();
    // Automatic configuration is switched off too, although setProxy() never turns it on. No check
    // is made of who set a proxy: all four kinds go off on every service.
    const QStringList stateCommands{
        QStringLiteral("-setautoproxystate"), QStringLiteral("-setwebproxystate"),
        QStringLiteral("-setsecurewebproxystate"), QStringLiteral("-setsocksfirewallproxystate")};
    for (const QString& service : services) {
        for (const QString& command : stateCommands) {
            QStringList arguments{command, service, QStringLiteral("off")};
            co_await run(std::move(arguments));
        }
    }
}
