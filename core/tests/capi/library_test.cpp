/*
 * Loads the built library the way a host would and checks its exported symbols, its unloading and
 * reloading within one process, and a process exit while the core still runs. Both lifecycle tests
 * call in the same order: the bridge, the home directory, the config path, the controller port and
 * last parse_options. Thread counts, an open tunnel and a child's exit status serve as the
 * evidence.
 */
#include "support/clash_library.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <asio.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace clash::test;

namespace {

// Linux keeps one directory per thread of the process under this path, so the number of entries is
// the number of threads alive at that moment.
size_t threadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

std::string profile(uint16_t mixed)
{
    return "mixed-port: " + std::to_string(mixed) + "\nrules:\n  - MATCH,DIRECT\n";
}

} // namespace

TEST(ClashLibrary, ExportsExactlyTheCInterface)
{
    const auto result = run({"nm", "-D", "--defined-only", ClashLibrary::path()});
    ASSERT_EQ(result.exitCode, 0);
    std::set<std::string> exported;
    std::istringstream lines(result.output);
    std::string address, kind, name;
    // Each line of nm output is read as address, kind and name. Undefined symbols have no address
    // and would shift every triple after them, hence --defined-only above.
    while (lines >> address >> kind >> name)
        exported.insert(name);
    const std::set<std::string> expected = {"init_native_api_bridge",
                                            "set_home_dir",
                                            "clash_init",
                                            "set_config",
                                            "set_ext_controller",
                                            "parse_options",
                                            "is_config_valid",
                                            "get_configs",
                                            "change_config_field",
                                            "get_proxies",
                                            "change_proxy",
                                            "async_test_delay",
                                            "get_traffic",
                                            "get_last_report"};
    EXPECT_EQ(exported, expected);
}

TEST(ClashLibrary, UnloadsCompletelyAndStartsAgain)
{
    TempDir home;
    const uint16_t mixed = freePort();
    const auto config = home.write("config.yaml", profile(mixed));
    // Taken before the library is loaded, so each round must come back to exactly this number
    // after unload. Both rounds use the same mixed port, so the second also needs the first to
    // have released it.
    const size_t threadsBefore = threadCount();
    for (int round = 0; round < 2; ++round) {
        ClashLibrary library;
        ASSERT_TRUE(library.loaded());
        HostInbox inbox;
        library.init_native_api_bridge(inbox.api());
        EXPECT_EQ(library.set_home_dir(const_cast<char*>(home.path().c_str())), 0);
        EXPECT_EQ(library.set_config(const_cast<char*>(config.c_str())), 0);
        EXPECT_EQ(library.set_ext_controller(freePort()), 0);
        EXPECT_EQ(library.parse_options(), 0) << "round " << round;
        EXPECT_NE(std::string(library.get_configs()).find("\"mode\":\"rule\""), std::string::npos);
        EXPECT_GT(threadCount(), threadsBefore);
        // A tunnel still open while the library goes away.
        asio::io_context context;
        // Nothing here calls accept: the kernel completes the connection from the listen backlog,
        // which is enough for a CONNECT to this port to succeed.
        asio::ip::tcp::acceptor far(context, {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket client(context);
        client.connect({asio::ip::make_address("127.0.0.1"), mixed});
        asio::write(client, asio::buffer(
                                "CONNECT 127.0.0.1:" + std::to_string(far.local_endpoint().port()) +
                                " HTTP/1.1\r\n\r\n"));
        char reply[64];
        // Waiting for the reply makes sure the core has handled the CONNECT before unload is
        // called.
        EXPECT_GT(client.read_some(asio::buffer(reply)), 0u);
        EXPECT_TRUE(library.unload()) << "the library stayed in memory";
        EXPECT_EQ(threadCount(), threadsBefore) << "threads left behind";
    }
}

// The client never unloads the library: the process simply ends while the
// core runs. The core must stop before the statics its threads use are
// destroyed (under the sanitizers, a late stop reads a destroyed object).
TEST(ClashLibrary, ProcessExitsCleanlyWithTheCoreRunning)
{
    TempDir home;
    const auto config = home.write("config.yaml", profile(freePort()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* library = new ClashLibrary; // left loaded on purpose
        HostInbox inbox;
        library->init_native_api_bridge(inbox.api());
        library->set_home_dir(const_cast<char*>(home.path().c_str()));
        library->set_config(const_cast<char*>(config.c_str()));
        library->set_ext_controller(freePort());
        // std::exit runs static destructors but does not unwind the stack, so inbox is still alive
        // while the core stops, and home is destroyed only in the parent. Code 3 tells a failed
        // parse_options from a clean run.
        std::exit(library->parse_options() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the process died at exit, signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
