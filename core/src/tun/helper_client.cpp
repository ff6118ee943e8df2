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

extern char** environ;

namespace clash::tun {
namespace {

constexpr const char* kInstalledHelper = "/usr/libexec/corvel-pro/corvel-tun-helper";
// Long enough for the user to read the prompt and type a password.
constexpr int kPromptMs = 120000;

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

void anchor() {}

} // namespace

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

Result<std::string> HelperClient::exchange(const HelperRequest& request, int& socket, pid_t& pid,
                                           int& fd)
{
    using R = Result<std::string>;
    const std::string helper = helperPath();
    if (::access(helper.c_str(), X_OK) != 0)
        return R::failure("the TUN helper " + helper + " is not installed");
    const bool direct = mayAdministerNetwork();
    if (!direct && !hasAuthenticator())
        return R::failure("TUN mode needs administrator rights, and pkexec is not installed");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0)
        return R::failure(std::string("socketpair: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    std::vector<std::string> args;
    if (!direct)
        args.push_back("/usr/bin/pkexec");
    args.push_back(helper);
    std::vector<char*> argv;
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
    socket = pair[0];
    std::string answer;
    if (!sendMessage(socket, encodeRequest(request)) ||
        !receiveMessage(socket, answer, fd, kPromptMs)) {
        // pkexec exits 126 when the user dismisses the prompt, 127 when not authorised.
        return R::failure(direct ? "the TUN helper did not answer"
                                 : "administrator rights were refused or not given in time");
    }
    if (answer.starts_with("error "))
        return R::failure(answer.substr(6));
    if (!answer.starts_with("ok"))
        return R::failure("the TUN helper answered something unexpected");
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

Result<HelperClient::Device> HelperClient::up(const DeviceRequest& request)
{
    using R = Result<Device>;
    down();
    int fd = -1;
    auto answer = exchange(HelperRequest{false, request}, m_socket, m_pid, fd);
    if (!answer || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        reap();
        return R::failure(answer ? "the TUN helper sent no device" : answer.error());
    }
    return Device{fd, answer.value()};
}

void HelperClient::down()
{
    if (m_socket >= 0) {
        std::string answer;
        int fd = -1;
        if (sendMessage(m_socket, "down"))
            receiveMessage(m_socket, answer, fd, 5000);
        if (fd >= 0)
            ::close(fd);
    }
    reap();
}

void HelperClient::reap()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
        // The helper ends once the socket closes; wait for it, but not for ever.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) != 0)
                break;
            ::usleep(20000);
        }
    }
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
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    if (!answer)
        return Status::failure(answer.error());
    return std::monostate{};
}

} // namespace clash::tun
