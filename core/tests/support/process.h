#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clash::test {

// A child process (microsocks, tinyproxy) killed and reaped on destruction.
// With ownGroup it leads a process group of its own, and the whole group
// (servers that fork workers, such as danted) is killed.
class Process
{
public:
    explicit Process(const std::vector<std::string>& argv, bool ownGroup = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    bool m_ownGroup = false;
};

// Waits until something accepts on 127.0.0.1:port (generous limit).
bool waitForPort(uint16_t port, int timeoutMs = 10000);

struct CommandResult
{
    int exitCode = -1;
    std::string output; // stdout
};

// Runs argv (no shell) and collects its stdout.
CommandResult run(const std::vector<std::string>& argv);

} // namespace clash::test
