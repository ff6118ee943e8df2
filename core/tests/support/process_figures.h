#pragma once

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace clash::test {

// Resident memory of this process in KiB, as the kernel reports it.
inline long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// As many open files as the hard limit allows, for benchmarks with many sockets.
inline void raiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace clash::test
