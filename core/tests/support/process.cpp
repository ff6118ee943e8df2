/*
 * Starts programs for the tests, without a shell. Process keeps one running in the background with
 * its output discarded, and ends it in the destructor; run() instead waits for the program and
 * returns what it printed. Starting a server does not mean it is listening yet, which is what
 * waitForPort() finds out by trying to connect.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clash::test {
namespace {

// The pointers refer into argv's own strings, so argv must outlive the result. The closing null
// marks the end of the list for the spawn call.
std::vector<char*> cArgs(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

} // namespace

Process::Process(const std::vector<std::string>& argv, bool ownGroup) : m_ownGroup(ownGroup)
{
    auto args = cArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child, which lets the destructor signal all
        // of it through -m_pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // Reports failure by its return value. A pid of -1 then makes running() false and leaves the
    // destructor nothing to do.
    if (posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    // Needed because kill() gives 0 and -1 a wider meaning: the caller's own group, and every
    // process it may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_ownGroup ? -m_pid : m_pid, SIGTERM);
    // Blocks until the child itself has exited, so it leaves no zombie.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

bool waitForPort(uint16_t port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each attempt, since one whose connect failed is not reliably reusable.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

CommandResult run(const std::vector<std::string>& argv)
{
    CommandResult result;
    // Close-on-exec, so that children spawned at the same time from other
    // threads do not inherit the write end and hold our EOF back.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    auto args = cArgs(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so the child keeps its stdout while the
    // original descriptor closes.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        // Read to the end before waiting: a child with more output than the pipe holds would block
        // and never exit. The end is only seen because our own write end is closed above.
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Death by a signal gives -1, the same as a program that did not start.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeFds[0]);
    return result;
}

} // namespace clash::test
