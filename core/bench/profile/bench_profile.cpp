// Load figures of large profiles through the C interface, as the client
// calls it: validation and load time, resident memory after one load and
// after ten more, the rule decision time, and a panel-shaped node list.
// Goals: 150,000 rules validated and loaded within 400 ms each, within 60 MB
// above an empty profile, reloads not growing memory, a decision within 2 us;
// 2,000 nodes with 30,000 rules loaded within 200 ms.
//
// Usage: bench_profile [libclash.so], the built one by default, so that an
// older build can be measured with the same profiles.
#include "clash_core.h"
#include "config/profile_parser.h"
#include "profile_generator.h"
#include "rules/rule_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The calls measured, from the library under test.
struct Library
{
    decltype(&::set_home_dir) set_home_dir = nullptr;
    decltype(&::set_config) set_config = nullptr;
    decltype(&::parse_options) parse_options = nullptr;
    decltype(&::is_config_valid) is_config_valid = nullptr;

    bool open(const char* path)
    {
        void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        set_home_dir = reinterpret_cast<decltype(set_home_dir)>(::dlsym(handle, "set_home_dir"));
        set_config = reinterpret_cast<decltype(set_config)>(::dlsym(handle, "set_config"));
        parse_options = reinterpret_cast<decltype(parse_options)>(::dlsym(handle, "parse_options"));
        is_config_valid =
            reinterpret_cast<decltype(is_config_valid)>(::dlsym(handle, "is_config_valid"));
        return set_home_dir && set_config && parse_options && is_config_valid;
    }
};
Library lib;
namespace fs = std::filesystem;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long rssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

char* text(const std::string& s)
{
    return const_cast<char*>(s.c_str());
}

fs::path write(const fs::path& dir, const std::string& name, const std::string& content)
{
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Time on this thread's CPU, in ms: on a loaded machine the wall time says
// more about the neighbours than about the load.
double cpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing
{
    double wall = 0; // median over the runs, ms
    double cpu = 0;  // median over the runs, ms
};

// `settle` is waited before each run, untimed: a load starts the health
// checks of its url-test groups, which would otherwise compete with the next
// timed load on this small machine (a user never loads twice in a second).
template <typename F> Timing timed(int runs, F f, std::chrono::milliseconds settle = {})
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(settle);
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        f();
        cpus.push_back(cpuMs() - cpuStart);
        walls.push_back(msSince(start));
    }
    return {median(walls), median(cpus)};
}

void printTiming(const char* what, Timing timing, long long result)
{
    std::printf("  %-20s %8.1f ms (%.1f ms CPU; result %lld)\n", what, timing.wall, timing.cpu,
                result);
}

void loadFigures(const fs::path& home)
{
    const auto empty = write(home, "empty.yaml", "mixed-port: 0\nrules:\n  - MATCH,DIRECT\n");
    lib.set_config(text(empty.string()));
    lib.parse_options();
    const long emptyRss = rssKb();

    const auto large = write(home, "large.yaml", clash::bench::ruleListProfile(150000));
    std::printf("150,000 rules (%.1f MB of YAML)\n", fs::file_size(large) / 1e6);
    long long valid = 0;
    const Timing validate = timed(3, [&] { valid = lib.is_config_valid(text(large.string())); });
    printTiming("is_config_valid", validate, valid);

    lib.set_config(text(large.string()));
    unsigned char loaded = 0;
    const Timing parse = timed(1, [&] { loaded = lib.parse_options(); });
    const long firstRss = rssKb();
    printTiming("parse_options", parse, loaded);
    for (int i = 0; i < 10; ++i)
        lib.parse_options();
    const long reloadRss = rssKb();
    std::printf("  RSS empty profile    %8.1f MB\n", emptyRss / 1024.0);
    std::printf("  RSS after load       %8.1f MB (+%.1f MB)\n", firstRss / 1024.0,
                (firstRss - emptyRss) / 1024.0);
    std::printf("  RSS after 10 reloads %8.1f MB (+%.1f MB)\n", reloadRss / 1024.0,
                (reloadRss - emptyRss) / 1024.0);
}

void decisionFigures()
{
    const auto profile = clash::config::parseProfile(clash::bench::ruleListProfile(150000));
    auto engine = clash::rules::RuleEngine::build(profile->rules, nullptr);
    if (!engine) {
        std::printf("  rule engine: %s\n", engine.error().c_str());
        return;
    }
    std::vector<double> times;
    clash::rules::Metadata metadata;
    metadata.dstPort = 443;
    for (int i = 0; i < 20000; ++i) {
        metadata.host = i % 2 ? clash::bench::listedHost(i * 7) : clash::bench::unlistedHost(i);
        const auto start = Clock::now();
        const auto decision = engine->decide(metadata);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (decision.kind == clash::rules::Decision::Kind::NoMatch)
            std::printf("  unexpected: no decision\n");
    }
    std::printf("  rule decision median %8.2f us (listed and unlisted hosts)\n", median(times));
}

void panelFigures(const fs::path& home)
{
    const auto panel = write(home, "panel.yaml", clash::bench::panelProfile(2000, 30000));
    std::printf("2,000 nodes + 30,000 rules (%.1f MB of YAML)\n", fs::file_size(panel) / 1e6);
    long long valid = 0;
    const Timing validate = timed(3, [&] { valid = lib.is_config_valid(text(panel.string())); });
    printTiming("is_config_valid", validate, valid);
    lib.set_config(text(panel.string()));
    unsigned char loaded = 0;
    const Timing parse = timed(
        3, [&] { loaded = lib.parse_options(); }, std::chrono::seconds(2));
    printTiming("parse_options", parse, loaded);
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : CLASH_LIBRARY_PATH;
    if (!lib.open(path)) {
        std::printf("cannot open %s\n", path);
        return 1;
    }
    std::printf("library %s\n", path);
    const fs::path home = fs::temp_directory_path() / ("bench_profile_" + std::to_string(getpid()));
    fs::create_directories(home);
    lib.set_home_dir(text(home.string()));
    loadFigures(home);
    decisionFigures();
    panelFigures(home);
    fs::remove_all(home);
    return 0;
}
