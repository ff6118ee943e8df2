#pragma once

#include "config/result.h"
#include "net/asio_types.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace clash::provider {

struct FetchLimits
{
    size_t maxBytes = 32 << 20;       // the largest node lists published are a few MB
    std::chrono::seconds timeout{30}; // the whole download, redirects included
    int maxRedirects = 5;
};

// GETs an http:// or https:// address straight from this machine (not
// through a node), verifying the server's certificate and following
// redirects. The body of a 2xx answer, or why there is none.
//
// The address comes from a profile, and a server on the internet must not
// use it to reach services on this machine or its networks: a redirect may
// lead to a public address, or to a non-public one only in a scope the first
// address lay in (see redirectTargets), and never from https to http.
net::awaitable<Result<std::string>> fetchText(std::string url, FetchLimits limits = {});

} // namespace clash::provider
