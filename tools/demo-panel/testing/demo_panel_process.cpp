/*
 * Starts the panel binary with its standard output on a pipe, takes the first line as JSON holding
 * the ports, and afterwards talks to the child over HTTP on its control path. The constructor
 * returns only once the ports are known, so the port getters and control calls can rely on a panel
 * that has reported itself. stop ends and reaps the child and closes the pipe; the destructor
 * calls it too.
 */
#include "demo_panel_process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; handing it to posix_spawn gives the child this
// process's environment.
extern char** environ;

namespace corvel::demo::testing {
namespace {

// Generous: a loaded two-core machine may take a while to start a process.
constexpr int kStartTimeoutMs = 30'000;
constexpr int kStopTimeoutMs = 15'000;

// Polls every 10 ms until the child ends. A normal exit gives its own status and a signal gives
// 128 plus its number, so an unhandled SIGTERM (15) gives 143. A failed waitpid or an expired
// timeout gives -1.
int waitForExit(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it is needed to keep the child from
    // staying behind as a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace

DemoPanelProcess::DemoPanelProcess(std::vector<std::string> arguments, std::string binary)
{
    int pipeFds[2];
    // Close-on-exec drops both pipe ends in the child; the copy that dup2 places on standard
    // output does not carry the flag and survives.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    // The pointers lead into the by-value parameters, which stay alive and unchanged through the
    // spawn; the list must end in a null pointer.
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, readLine sees end of file as soon as the child dies
    // instead of waiting for the full timeout.
    close(pipeFds[1]);
    m_stdout = pipeFds[0];
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        close(m_stdout);
        m_stdout = -1;
        m_pid = -1;
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
    }
    const auto line = readLine(kStartTimeoutMs);
    m_ports = Json::parse(line, nullptr, false);
    if (m_ports.is_discarded() || !m_ports.contains("panel")) {
        // A constructor that throws gets no destructor call, so the child and the pipe have to be
        // released here.
        const int status = stop();
        throw std::runtime_error("corvel-demo-panel did not print its ports (exit status " +
                                 std::to_string(status) + ", output: " + line + ")");
    }
}

DemoPanelProcess::~DemoPanelProcess()
{
    stop();
}

// Returns what has arrived when the line ends, the output closes, poll fails or the time runs out,
// so the text may be empty or cut short. Reading single bytes leaves everything after the newline
// in the pipe.
std::string DemoPanelProcess::readLine(int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd descriptor{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            return line;
        char c = 0;
        if (read(m_stdout, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

int DemoPanelProcess::stop()
{
    // Makes a repeated call harmless, and keeps kill from getting -1 or 0, which would signal far
    // more than the child.
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    const int status = waitForExit(m_pid, kStopTimeoutMs);
    m_pid = -1;
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
    return status;
}

int DemoPanelProcess::panelPort() const
{
    return m_ports.at("panel").get<int>();
}

int DemoPanelProcess::apiPort() const
{
    return m_ports.at("api").get<int>();
}

int DemoPanelProcess::innerPort() const
{
    return m_ports.at("inner").get<int>();
}

int DemoPanelProcess::apiMovedPort() const
{
    return m_ports.at("api_moved").get<int>();
}

int DemoPanelProcess::innerMovedPort() const
{
    return m_ports.at("inner_moved").get<int>();
}

// Throws when the index is outside the printed list, as at() checks both the key and the position.
int DemoPanelProcess::discoveryPort(int index) const
{
    return m_ports.at("discovery").at(index).get<int>();
}

int DemoPanelProcess::versionPort(int index) const
{
    return m_ports.at("version").at(index).get<int>();
}

int DemoPanelProcess::refusedPort() const
{
    return m_ports.at("refused").get<int>();
}

int DemoPanelProcess::blackholePort() const
{
    return m_ports.at("blackhole").get<int>();
}

std::string DemoPanelProcess::address(int port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

DemoPanelProcess::Json DemoPanelProcess::setSwitch(const Json& request) const
{
    httplib::Client client("127.0.0.1", panelPort());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    auto response = client.Post("/__control", request.dump(), "application/json");
    if (!response)
        throw std::runtime_error("control request failed: " + httplib::to_string(response.error()));
    auto body = Json::parse(response->body, nullptr, false);
    if (response->status != 200 || body.is_discarded())
        throw std::runtime_error("control request refused: " + response->body);
    return body["switches"];
}

void DemoPanelProcess::resetSwitches() const
{
    setSwitch({{"reset", true}});
}

int DemoPanelProcess::requestCount(const std::string& target) const
{
    httplib::Client client("127.0.0.1", panelPort());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    auto response = client.Get("/__control");
    if (!response || response->status != 200)
        throw std::runtime_error("control state unreadable");
    const auto state = Json::parse(response->body, nullptr, false);
    if (state.is_discarded() || !state.contains("requests"))
        throw std::runtime_error("control state without request counts: " + response->body);
    // A target that is not listed counts as 0, so a misspelt name looks like one without requests.
    return state["requests"].value(target, 0);
}

} // namespace corvel::demo::testing
