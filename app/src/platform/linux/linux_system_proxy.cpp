/*
 * Forwards each proxy operation to short-lived GNOME and KDE back ends, chosen anew on every call,
 * and joins their results. Setting and cleaning gather one step per back end and hand the list to
 * runAll, while the query stops at the first back end that claims the settings. No state is held
 * here between calls.
 */
#include "platform/linux/linux_system_proxy.h"

#include "platform/linux/gnome_system_proxy.h"
#include "platform/linux/kde_system_proxy.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs every step even when one fails, then reports all failures together:
// one desktop's broken settings must not keep the other from being changed.
void runAll(const std::vector<std::function<void()>>& steps)
{
    std::string errors;
    for (const auto& step : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            // Two failures "a" and "b" are reported as "a; b".
            errors += errors.empty() ? e.what() : std::string("; ") + e.what();
        }
    }
    if (!errors.empty())
        throw std::runtime_error(errors);
}

// Made for each call: the configuration and data folders are read afresh.
GnomeSystemProxy gnome(int ownPort)
{
    GnomeSystemProxy proxy;
    proxy.setOwnPort(ownPort);
    return proxy;
}

KdeSystemProxy kde(int ownPort)
{
    KdeSystemProxy proxy;
    // Without a backup that names the port, isOurs() can only recognise HTTP and HTTPS entries by
    // this number.
    proxy.setOwnPort(ownPort);
    return proxy;
}

} // namespace

QCoro::Task<void> LinuxSystemProxy::setProxy(Kind kind, QString host, int port)
{
    requireValidProxyTarget(host, port);
    // The steps capture the coroutine's parameters by reference, so they must run before it ends.
    std::vector<std::function<void()>> steps;
    if (GnomeSystemProxy::isAvailable())
        steps.emplace_back([&] { gnome(ownPort()).apply(kind, host, port); });
    if (KdeSystemProxy::isInUse())
        steps.emplace_back([&] { kde(ownPort()).apply(kind, host, port); });
    if (steps.empty())
        throw std::runtime_error("no system proxy settings found: neither GNOME proxy settings "
                                 "(gsettings-desktop-schemas) nor a KDE session");
    runAll(steps);
    co_return;
}

QCoro::Task<void> LinuxSystemProxy::cleanProxy()
{
    std::vector<std::function<void()>> steps;
    if (GnomeSystemProxy::isAvailable())
        steps.emplace_back([&] { gnome(ownPort()).clean(); });
    // No isInUse() test: with kioslaverc gone, clean() still drops the leftover backup.
    steps.emplace_back([&] { kde(ownPort()).clean(); });
    runAll(steps);
    co_return;
}

QCoro::Task<bool> LinuxSystemProxy::isSetByUs()
{
    const bool gnomeOurs = GnomeSystemProxy::isAvailable() && gnome(ownPort()).isOurs();
    co_return gnomeOurs || kde(ownPort()).isOurs();
}
