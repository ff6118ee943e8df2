#pragma once

#include "support/process.h"

#include <string>
#include <vector>

namespace clash::test {

// curl with generous time-outs; extra holds proxy options such as
// {"-x", "http://127.0.0.1:1234"} or {"--socks5-hostname", "127.0.0.1:1234"}.
inline CommandResult curl(const std::vector<std::string>& extra, const std::string& url)
{
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "20", "--noproxy", ""};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return run(argv);
}

} // namespace clash::test
