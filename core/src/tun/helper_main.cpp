// corvel-tun-helper: the only privileged piece of TUN mode. It creates the
// device and the policy routing the core asks for on its standard input (a
// Unix socket), hands the device back, and removes the routing again when
// the core says so, closes the socket or dies. It runs nothing else and
// reads nothing but that one checked request.
#include "tun/fd_passing.h"
#include "tun/helper_protocol.h"
#include "tun/host_networks.h"
#include "tun/namespace_claim.h"
#include "tun/routing.h"
#include "tun/tun_open.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace clash::tun;

static_assert(kMaxRequestBytes <= kMaxMessageBytes);

constexpr int kRequestSocket = 0;

int reply(const std::string& text, int fd = -1)
{
    sendMessage(kRequestSocket, text, fd);
    return text.starts_with("ok") ? 0 : 1;
}

// Waits for "down", the end of the socket or a signal; then undoes. Probes
// of the claim are taken and dropped meanwhile.
void holdUntilDown(const NamespaceClaim& claim)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    pollfd waiting[3] = {
        {kRequestSocket, POLLIN, 0}, {claim.socket(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        if (::poll(waiting, signalFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (waiting[2].revents)
            break;
        if (waiting[1].revents)
            claim.dropProbe();
        if (!waiting[0].revents)
            continue;
        std::string text;
        int ignored = -1;
        const auto received = receiveMessage(kRequestSocket, text, ignored, 0);
        if (ignored >= 0)
            ::close(ignored);
        if (received == Received::Closed || text.starts_with("down"))
            break;
    }
    removeOurRouting();
    reply("ok down");
}

// The device's addresses must leave every network the host already has alone.
std::string addressConflict(const DeviceRequest& request)
{
    std::vector<const clash::config::InterfaceAddress*> addresses{&request.inet4};
    if (request.inet6)
        addresses.push_back(&*request.inet6);
    for (const auto* address : addresses)
        if (const auto conflict = findAddressConflict(*address))
            return "the device address " + address->text + " " + *conflict +
                   ", which this host already has";
    return {};
}

int serve(const HelperRequest& request, const NamespaceClaim& claim)
{
    if (auto removed = removeOurRouting(); !removed)
        return reply("error " + removed.error());
    if (request.clean)
        return reply("ok clean");
    if (const auto conflict = addressConflict(request.device); !conflict.empty())
        return reply("error " + conflict);

    const auto device = openDevice(request.device.device);
    if (!device)
        return reply("error " + device.error());
    if (auto up = setUpLink(device->ifindex, request.device); !up) {
        ::close(device->fd);
        return reply("error " + up.error());
    }
    if (auto routed = applyPlan(planRoutes(request.device), device->ifindex); !routed) {
        ::close(device->fd);
        return reply("error " + routed.error());
    }
    reply("ok " + device->name, device->fd);
    // The core holds the device now; it goes away when the core closes it.
    ::close(device->fd);
    holdUntilDown(claim);
    return 0;
}

} // namespace

int main()
{
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(kRequestSocket, SOL_SOCKET, SO_TYPE, &type, &size) < 0 ||
        type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "corvel-tun-helper is started by the Corvel Pro core only\n");
        return 2;
    }
    std::string text;
    int ignored = -1;
    const auto received = receiveMessage(kRequestSocket, text, ignored, 60000);
    if (ignored >= 0)
        ::close(ignored);
    if (received == Received::TooLarge)
        return reply("error the request is larger than " + std::to_string(kMaxRequestBytes) +
                     " bytes");
    if (received != Received::Message)
        return 2;
    const auto request = parseRequest(text);
    if (!request)
        return reply("error invalid request: " + request.error());
    const auto claim = NamespaceClaim::take();
    if (!claim)
        return reply("error " + claim.error());
    return serve(request.value(), claim.value());
}
