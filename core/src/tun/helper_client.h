#pragma once

#include "config/result.h"
#include "tun/helper_protocol.h"
#include "tun/namespace_claim.h"

#include <string>
#include <sys/types.h>

namespace clash::tun {

// The core's side of the privileged helper: starts it (directly when this
// process may administer the network, through pkexec otherwise), sends the
// request and keeps the helper's socket: closing it, or the core dying,
// makes the helper remove the routing.
class HelperClient
{
public:
    HelperClient() = default;
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    struct Device
    {
        int fd = -1; // owned by the caller
        std::string name;
    };
    // Blocks while the user answers the password prompt.
    Result<Device> up(const DeviceRequest& request);
    // Asks the helper to remove the routing and waits for it (bounded).
    void down();

    // Removes what a crashed run left behind, when there is anything.
    static Status cleanStale();
    // True when this process starts the helper without asking anyone
    // (it may administer the network itself).
    static bool startsWithoutPrompt();

    // Where the helper is: $CORVEL_TUN_HELPER, beside libclash.so, or the
    // installed path.
    static std::string helperPath();

private:
    static Result<std::string> exchange(const HelperRequest& request, int& socket, pid_t& pid,
                                        int& fd);
    void reap();

    int m_socket = -1;
    pid_t m_pid = -1;
};

} // namespace clash::tun
