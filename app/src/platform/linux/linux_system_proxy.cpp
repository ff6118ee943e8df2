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
            errors += errors.empty() ? e.what() : std::string("; ") + e.what();
        }
    }
    if (!errors.empty())
        throw std::runtime_error(errors);
}

} // namespace

QCoro::Task<void> LinuxSystemProxy::setProxy(Kind kind, QString host, int port)
{
    requireValidProxyTarget(host, port);
    std::vector<std::function<void()>> steps;
    if (GnomeSystemProxy::isAvailable())
        steps.emplace_back([&] { GnomeSystemProxy::apply(kind, host, port); });
    if (KdeSystemProxy::isInUse())
        steps.emplace_back([&] { KdeSystemProxy().apply(kind, host, port); });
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
        steps.emplace_back([] { GnomeSystemProxy::clean(); });
    steps.emplace_back([] { KdeSystemProxy().clean(); });
    runAll(steps);
    co_return;
}
