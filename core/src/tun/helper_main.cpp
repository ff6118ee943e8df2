// corvel-tun-helper: the only privileged piece of TUN mode. It creates the
// device and the policy routing the core asks for on its standard input (a
// Unix socket), hands the device back, and removes the routing again when
// the core says so, closes the socket or dies. It runs nothing else and
// reads nothing but that one checked request.
#include "tun/fd_passing.h"
#include "tun/helper_protocol.h"
#include "tun/routing.h"
#include "tun/tun_open.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace clash::tun;

constexpr int kRequestSocket = 0;

int reply(const std::string& text, int fd = -1)
{
    sendMessage(kRequestSocket, text, fd);
    return text.starts_with("ok") ? 0 : 1;
}

// Waits for "down", the end of the socket or a signal; then undoes.
void holdUntilDown()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    pollfd waiting[2] = {{kRequestSocket, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        if (::poll(waiting, signalFd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR)
            continue;
        if (waiting[1].revents)
            break;
        std::string text;
        int ignored = -1;
        if (!receiveMessage(kRequestSocket, text, ignored, 0) || text.starts_with("down"))
            break;
    }
    removeOurRouting();
    reply("ok down");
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
    if (!receiveMessage(kRequestSocket, text, ignored, 60000))
        return 2;
    if (ignored >= 0)
        ::close(ignored);
    const auto request = parseRequest(text);
    if (!request)
        return reply("error invalid request: " + request.error());
    const int claim = claimNamespace();
    if (claim < 0)
        return reply("error TUN mode is already on in another Corvel Pro core");
    if (auto removed = removeOurRouting(); !removed)
        return reply("error " + removed.error());
    if (request->clean)
        return reply("ok clean");

    const auto device = openDevice(request->device.device);
    if (!device)
        return reply("error " + device.error());
    if (auto up = setUpLink(device->ifindex, request->device); !up) {
        ::close(device->fd);
        return reply("error " + up.error());
    }
    if (auto routed = applyPlan(planRoutes(request->device), device->ifindex); !routed) {
        ::close(device->fd);
        return reply("error " + routed.error());
    }
    reply("ok " + device->name, device->fd);
    // The core holds the device now; it goes away when the core closes it.
    ::close(device->fd);
    holdUntilDown();
    ::close(claim);
    return 0;
}
