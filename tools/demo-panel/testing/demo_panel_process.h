#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvel::demo::testing {

// Runs `corvel-demo-panel` as a child process for a test: starts it with
// the given flags, reads the ports it prints, and stops it on destruction.
// All ports are free ephemeral ones unless the flags say otherwise.
class DemoPanelProcess
{
public:
    using Json = nlohmann::ordered_json;

    // Throws std::runtime_error when the binary does not start or print its ports.
    explicit DemoPanelProcess(std::vector<std::string> arguments = {},
                              std::string binary = CORVEL_DEMO_PANEL_BINARY);
    ~DemoPanelProcess();
    DemoPanelProcess(const DemoPanelProcess&) = delete;
    DemoPanelProcess& operator=(const DemoPanelProcess&) = delete;

    const Json& ports() const { return m_ports; }
    int panelPort() const;
    int apiPort() const;   // handed out as "cli_api"
    int innerPort() const; // handed out as "inner_api"
    // Where "api" / "inner" serve while their "moved" switch is set.
    int apiMovedPort() const;
    int innerMovedPort() const;
    int discoveryPort(int index) const;
    int versionPort(int index) const;
    int refusedPort() const;   // connections are refused
    int blackholePort() const; // connections never complete

    // "http://127.0.0.1:<port>" for a port above.
    static std::string address(int port);

    // Sends a control request (see the README); returns the switches now
    // set. Throws std::runtime_error when the panel refuses it.
    Json setSwitch(const Json& request) const;
    // Clears every switch.
    void resetSwitches() const;
    // Requests a switch target ("register", "user_info", ...) has received
    // since the panel started, on any host.
    int requestCount(const std::string& target) const;

    // Sends SIGTERM and waits; returns the exit status (-1 when it had to be killed).
    int stop();
    pid_t pid() const { return m_pid; }

private:
    std::string readLine(int timeoutMs);

    pid_t m_pid = -1;
    int m_stdout = -1;
    Json m_ports;
};

} // namespace corvel::demo::testing
