/*
 * Runs a separate helper process to set up the TUN device and talks to it over a socket pair.
 * exchange starts the helper, directly or through pkexec, sends one request and reads one answer.
 * up keeps the socket and process id after success, and down uses them to end the session; reap
 * then closes the socket and waits for the process. cleanStale makes a one-off exchange outside
 * any session.
 */
#include "tun/helper_client.h"

#include "tun/fd_passing.h"
#include "tun/routing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace clash::tun {
namespace {

constexpr const char* kInstalledHelper = "/usr/libexec/corvel-pro/corvel-tun-helper";
// Long enough for the user to read the prompt and type a password.
constexpr int kPromptMs = 120000;

// Tests the effective capability, not the user id. Version 3 of the call fills two 32-bit words;
// CAP_NET_ADMIN is number 12, so its bit (mask 0x1000) is in the first.
bool mayAdministerNetwork()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[0].effective & (1u << CAP_NET_ADMIN)) != 0;
}

bool hasAuthenticator()
{
    return ::access("/usr/bin/pkexec", X_OK) == 0;
}

// Exists for its address, from which helperPath learns what binary file holds this code.
void anchor() {}

// The helper with a socket pair on its standard input; our end of it.
Result<int> spawnHelper(const std::string& helper, bool direct, pid_t& pid)
{
    using R = Result<int>;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0)
        return R::failure(std::string("socketpair: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 0 lacks close-on-exec, so it survives into the helper while both
    // original ends are dropped there. The parent closes its own pair[1] below; otherwise a dead
    // helper would not show up as end of stream.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    std::vector<std::string> args;
    if (!direct)
        args.push_back("/usr/bin/pkexec");
    args.push_back(helper);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete by now: a later push_back
    // could move them.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        pid = -1;
        return R::failure("cannot start the TUN helper: " + std::string(std::strerror(spawned)));
    }
    return pair[0];
}

// The exit status of pid once it has ended (bounded wait), or -1.
int exitStatus(pid_t pid)
{
    // At most 100 tries 20 ms apart, about 2 seconds. Death by a signal is reported the way shells
    // do: SIGKILL gives 128 + 9 = 137.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0)
            return -1;
        ::usleep(20000);
    }
    return -1;
}

// Why the helper (or pkexec in front of it) gave no answer; reaps it when it
// has ended, setting pid to -1.
std::string whyNoAnswer(Received received, bool direct, pid_t& pid)
{
    // After a timeout the process may still be running, so it is not waited for here and pid stays
    // set for the caller.
    if (received == Received::TimedOut)
        return direct ? "the TUN helper did not answer in time"
                      : "administrator rights were not given in time";
    const int status = exitStatus(pid);
    if (status >= 0)
        pid = -1;
    // pkexec: 126 when the user dismissed the prompt, 127 when not authorised.
    if (!direct && status == 126)
        return "the administrator password prompt was dismissed";
    if (!direct && status == 127)
        return "administrator rights were refused";
    return "the TUN helper ended without an answer" +
           (status >= 0 ? " (exit status " + std::to_string(status) + ")" : std::string());
}

} // namespace

// Takes the first that applies: a non-empty environment setting, returned unchecked; an executable
// beside the binary holding this code; the installed path. exchange tests the result for execute
// permission.
std::string HelperClient::helperPath()
{
    if (const char* configured = std::getenv("CORVEL_TUN_HELPER"); configured && *configured)
        return configured;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname) {
        std::error_code ec;
        const auto beside =
            std::filesystem::absolute(info.dli_fname, ec).parent_path() / "corvel-tun-helper";
        if (!ec && ::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return kInstalledHelper;
}

// Once the helper has started, socket stays set even on failure, and so does pid unless the
// process was already reaped. fd may also hold a descriptor alongside an error. Cleaning up all
// three is the caller's job.
Result<std::string> HelperClient::exchange(const HelperRequest& request, int& socket, pid_t& pid,
                                           int& fd)
{
    using R = Result<std::string>;
    const std::string text = encodeRequest(request);
    // Checked before anyone is asked for a password: the helper would refuse it.
    if (text.size() > kMaxRequestBytes)
        return R::failure("the TUN request is " + std::to_string(text.size()) +
                          " bytes, more than the helper takes (" +
                          std::to_string(kMaxRequestBytes) +
                          "): fewer route-exclude-address entries are needed");
    const std::string helper = helperPath();
    if (::access(helper.c_str(), X_OK) != 0)
        return R::failure("the TUN helper " + helper + " is not installed");
    const bool direct = mayAdministerNetwork();
    if (!direct && !hasAuthenticator())
        return R::failure("TUN mode needs administrator rights, and pkexec is not installed");
    auto spawned = spawnHelper(helper, direct, pid);
    if (!spawned)
        return R::failure(spawned.error());
    socket = spawned.value();
    std::string answer;
    const auto received = sendMessage(socket, text) ? receiveMessage(socket, answer, fd, kPromptMs)
                                                    : Received::Closed;
    if (received != Received::Message)
        return R::failure(whyNoAnswer(received, direct, pid));
    if (answer.starts_with("error "))
        return R::failure(answer.substr(6));
    if (!answer.starts_with("ok"))
        return R::failure("the TUN helper answered something unexpected");
    // Cuts off "ok" and the space after it: "ok tun0" gives "tun0", and a bare "ok" gives an empty
    // string.
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

Result<HelperClient::Device> HelperClient::up(const DeviceRequest& request)
{
    using R = Result<Device>;
    // exchange overwrites m_socket and m_pid, so an earlier session must end first or its helper
    // would be lost track of.
    down();
    int fd = -1;
    auto answer = exchange(HelperRequest{false, request}, m_socket, m_pid, fd);
    if (!answer || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        reap();
        return R::failure(answer ? "the TUN helper sent no device" : answer.error());
    }
    // The descriptor passes to the caller, while the socket stays open because closing it would
    // end the helper.
    return Device{fd, answer.value()};
}

void HelperClient::down()
{
    if (m_socket >= 0) {
        std::string answer;
        int fd = -1;
        // Waits up to 5 seconds for a reply but does not examine it: whatever comes, reap closes
        // the socket.
        if (sendMessage(m_socket, "down"))
            receiveMessage(m_socket, answer, fd, 5000);
        if (fd >= 0)
            ::close(fd);
    }
    reap();
}

// Resets both members to -1, so down and the destructor can call it again with nothing left to do.
void HelperClient::reap()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    // The helper ends once the socket closes; wait for it, but not for ever.
    if (m_pid > 0)
        exitStatus(m_pid);
    m_pid = -1;
}

HelperClient::~HelperClient()
{
    down();
}

bool HelperClient::startsWithoutPrompt()
{
    return mayAdministerNetwork();
}

// Does nothing when no routing of ours is found or a helper is alive. Otherwise it may bring up
// the password prompt. The socket and pid are local, so a session held in the members is left
// alone.
Status HelperClient::cleanStale()
{
    if (!hasOurRouting() || helperAlive())
        return std::monostate{};
    int socket = -1, fd = -1;
    pid_t pid = -1;
    HelperRequest request;
    request.clean = true;
    auto answer = exchange(request, socket, pid, fd);
    if (socket >= 0)
        ::close(socket);
    if (fd >= 0)
        ::close(fd);
    // pid is -1 if whyNoAnswer already reaped the helper; waitpid would take that as a wait for
    // any child.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    if (!answer)
        return Status::failure(answer.error());
    return std::monostate{};
}

} // namespace clash::tun
