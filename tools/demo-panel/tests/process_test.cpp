/*
 * Runs the demo panel as a real child process and checks its ports, start-up switches, shutdown
 * and refused starts. The constructor takes command-line flags and throws when the panel fails to
 * start, while stop() returns the exit code. Between the two, tests talk to the panel over HTTP or
 * change its switches through the process object.
 */
#include "demo_panel_process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <set>

namespace corvel::demo::testing {
namespace {

TEST(DemoPanelProcess, StartsOnFreePortsAndStopsCleanly)
{
    DemoPanelProcess panel;
    std::set<int> ports = {panel.panelPort(),     panel.apiPort(),
                           panel.innerPort(),     panel.refusedPort(),
                           panel.blackholePort(), panel.ports()["tls"].get<int>()};
    for (int i = 0; i < 3; ++i) {
        ports.insert(panel.discoveryPort(i));
        ports.insert(panel.versionPort(i));
    }
    // Six single ports and three pairs make 12. A set drops duplicates, so this size proves that
    // they all differ.
    EXPECT_EQ(ports.size(), 12u);
    EXPECT_EQ(ports.count(0), 0u);

    httplib::Client client("127.0.0.1", panel.panelPort());
    EXPECT_EQ(client.Get("/")->status, 200);
    EXPECT_EQ(panel.stop(), 0);
}

TEST(DemoPanelProcess, SwitchesApplyAndRefusalsThrow)
{
    DemoPanelProcess panel({"--status", "register=500"});
    httplib::Client client("127.0.0.1", panel.panelPort());
    EXPECT_EQ(client.Post("/api/v1/passport/auth/register", "{}", "application/json")->status, 500);

    const auto switches = panel.setSwitch({{"get_plans", {{"status", 502}}}});
    // The switch given on the command line must survive a later one for another endpoint.
    EXPECT_TRUE(switches.contains("register"));
    EXPECT_EQ(client.Get("/api/v1/user/plan/fetch")->status, 502);
    EXPECT_THROW(panel.setSwitch({{"nonsense", 1}}), std::runtime_error);

    panel.resetSwitches();
    // After the reset the real handler answers again, with 403 because no token is sent.
    EXPECT_EQ(client.Get("/api/v1/user/plan/fetch")->status, 403);
}

TEST(DemoPanelProcess, InterruptStopsItWhileARequestIsDelayed)
{
    DemoPanelProcess panel({"--delay", "page=60000"});
    std::thread slow([port = panel.panelPort()] {
        httplib::Client client("127.0.0.1", port);
        // Ninety seconds outlasts the 60-second delay, so the client giving up cannot be what ends
        // the request early.
        client.set_read_timeout(90);
        client.Get("/");
    });
    // SIGINT must not wait for the minute-long delay to run out.
    kill(panel.pid(), SIGINT);
    // A thread must be joined before its object is destroyed, or the program terminates.
    slow.join();
    EXPECT_EQ(panel.stop(), 0);
}

TEST(DemoPanelProcess, BadFlagsFailToStart)
{
    EXPECT_THROW(DemoPanelProcess({"--host", "0.0.0.0"}), std::runtime_error);
    EXPECT_THROW(DemoPanelProcess({"--data", "/nonexistent.json"}), std::runtime_error);
    EXPECT_THROW(DemoPanelProcess({"--switch", R"({"login": {"status": 1}})"}), std::runtime_error);
}

TEST(DemoPanelProcess, APortInUseFailsToStartAndLeavesTheOtherRunning)
{
    DemoPanelProcess first;
    const auto taken = std::to_string(first.discoveryPort(1));
    // Port 0 asks for any free port, so the middle one is the only possible clash.
    EXPECT_THROW(DemoPanelProcess({"--discovery-ports", "0," + taken + ",0"}), std::runtime_error);
    httplib::Client client("127.0.0.1", first.panelPort());
    EXPECT_EQ(client.Get("/")->status, 200);
}

} // namespace
} // namespace corvel::demo::testing
