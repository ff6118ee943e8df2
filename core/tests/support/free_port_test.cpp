// Free ports are handed out once among test processes running at the same
// time, not only within one of them.
#include "support/free_port.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace clash::test;

// Each child writes its ports to a pipe of its own and then blocks on the shared release pipe, so
// that no child has exited before the parent has read all the numbers.
TEST(FreePort, ProcessesRunningAtTheSameTimeNeverShareAPort)
{
    constexpr int kProcesses = 4;
    constexpr int kPortsEach = 300; // enough that independent picks would meet
    // Each child holds its ports until the parent closes this pipe.
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < kProcesses; ++i) {
        int ports[2];
        ASSERT_EQ(::pipe(ports), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ports[0]);
            ::close(release[1]);
            // The 300 ports take 600 bytes, which fit in the pipe, so a child can finish writing
            // before the parent starts to read.
            for (int n = 0; n < kPortsEach; ++n) {
                const uint16_t port = freePort();
                if (::write(ports[1], &port, sizeof port) != sizeof port)
                    ::_exit(1);
            }
            ::close(ports[1]);
            char end;
            while (::read(release[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ports[1]);
        children.emplace_back(pid, ports[0]);
    }
    ::close(release[0]);
    std::multiset<uint16_t> handedOut;
    // A read loop ends when the last write end closes. The parent closed its copy before the next
    // fork, so no later child inherited it.
    for (const auto& [pid, fd] : children) {
        uint16_t port = 0;
        while (::read(fd, &port, sizeof port) == sizeof port)
            handedOut.insert(port);
        ::close(fd);
    }
    ::close(release[1]);
    for (const auto& [pid, fd] : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 * 300 = 1200; a child that stopped early would leave fewer.
    ASSERT_EQ(handedOut.size(), size_t{kProcesses} * kPortsEach);
    std::set<uint16_t> shared;
    for (const uint16_t port : handedOut)
        if (handedOut.count(port) > 1)
            shared.insert(port);
    // The message is only evaluated on failure, when the set has a first element.
    EXPECT_TRUE(shared.empty()) << shared.size() << " ports went to two processes, the first "
                                << *shared.begin();
}
