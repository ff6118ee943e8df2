#pragma once

#include <cstdint>
#include <string>

namespace clash::config {

enum class ProviderKind { Http, File };

// A provider's own latency test of its nodes.
struct ProviderHealthCheck
{
    bool enable = false;
    std::string url;
    uint32_t intervalSeconds = 0;
    bool lazy = true;

    bool operator==(const ProviderHealthCheck&) const = default;
};

// One entry of "proxy-providers": a node list read from a file inside the
// home folder; an http provider downloads it from `url` and keeps it in the
// home's provider folder (the path is placed there).
struct ProxyProviderConfig
{
    std::string name;
    ProviderKind kind = ProviderKind::File;
    std::string url;  // http only
    std::string path; // relative to the home folder
    // Between downloads; 0: only when the list is missing. Never below
    // kMinIntervalSeconds: a list polled every second loads its server and
    // makes the core look like a scanner.
    uint32_t intervalSeconds = 0;
    static constexpr uint32_t kMinIntervalSeconds = 60;
    std::string filter; // regular expressions separated by "`"; empty: every node
    std::string excludeFilter;
    ProviderHealthCheck healthCheck;

    bool operator==(const ProxyProviderConfig&) const = default;
};

} // namespace clash::config
