#include "support/own_network.h"

#include "support/process.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <thread>

namespace clash::test {

std::string runInOwnNetwork(const std::vector<std::string>& addresses,
                            const std::function<void()>& body)
{
    std::string failure;
    // The namespace is the thread's alone: the test's other threads and the
    // processes it starts from them keep the machine's network.
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        std::vector<std::vector<std::string>> commands = {{"ip", "link", "set", "lo", "up"}};
        for (const auto& address : addresses)
            commands.push_back({"ip", "addr", "add", address, "dev", "lo"});
        for (const auto& command : commands) {
            if (run(command).exitCode != 0) {
                failure =
                    "cannot set up the namespace's loopback: " + command[1] + " " + command[2];
                return;
            }
        }
        body();
    });
    worker.join();
    return failure;
}

} // namespace clash::test
