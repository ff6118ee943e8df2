#pragma once

#include "support/curl.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace clash::test {

// MiB/s of one download of `bytes` bytes through a SOCKS5 port (names
// resolved by the proxy); 0, with a line saying why, when it failed.
inline double socksDownload(uint16_t socksPort, const std::string& url, uint64_t bytes)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto result = curl({"--socks5-hostname", "127.0.0.1:" + std::to_string(socksPort),
                              "--max-time", "600", "-o", "/dev/null", "-w", "%{size_download}"},
                             url);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.exitCode != 0 || result.output != std::to_string(bytes)) {
        std::printf("  download through port %u failed (curl exit %d, %s bytes)\n", socksPort,
                    result.exitCode, result.output.c_str());
        return 0;
    }
    return static_cast<double>(bytes) / elapsed / (1024 * 1024);
}

} // namespace clash::test
