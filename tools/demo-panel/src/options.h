#pragma once

#include "json.h"

#include <array>
#include <string>
#include <vector>

namespace corvel::demo {

struct Options
{
    std::string dataPath;
    std::string host = "127.0.0.1";
    bool allowLan = false;
    std::string advertiseHost; // host put into handed-out addresses
    int panelPort = 0;         // 0: any free port
    int apiPort = 0;
    int innerPort = 0;
    std::array<int, 3> discoveryPorts{};
    std::array<int, 3> versionPorts{};
    std::string socksHost = "127.0.0.1";
    int socksPort = 1080;
    std::vector<Json> switches; // control requests applied at start-up, in order
    bool hashPassword = false;  // read a password on stdin, print its hash
    bool help = false;
};

struct OptionsParse
{
    Options options;
    std::string error; // empty when the command line was valid
};

OptionsParse parseOptions(const std::vector<std::string>& arguments);
std::string usageText();
bool isLoopbackHost(const std::string& host);

} // namespace corvel::demo
