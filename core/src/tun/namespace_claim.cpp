#include "tun/namespace_claim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace clash::tun {
namespace {

constexpr const char* kFolder = "/run/corvel-tun-helper";

std::string claimPath()
{
    struct stat ns = {};
    if (::stat("/proc/thread-self/ns/net", &ns) != 0)
        return {};
    return std::string(kFolder) + "/net-" + std::to_string(ns.st_ino) + ".sock";
}

bool addressFor(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Whether a helper (a root peer) listens at path. No file, or one a killed
// helper left, answers no.
bool helperListens(const std::string& path)
{
    sockaddr_un address;
    if (!addressFor(path, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool helper = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        helper = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
    } else {
        helper = errno == EAGAIN; // a full queue: someone listens in root's folder
    }
    ::close(fd);
    return helper;
}

// The folder, created if needed; refused unless it is root's own and only
// root can write to it.
Result<int> openFolder()
{
    using R = Result<int>;
    if (::mkdir(kFolder, 0711) != 0 && errno != EEXIST)
        return R::failure(std::string("cannot create ") + kFolder + ": " + std::strerror(errno));
    const int fd = ::open(kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder = {};
    if (fd < 0 || ::fstat(fd, &folder) != 0 || folder.st_uid != 0 ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return R::failure(std::string(kFolder) + " is not a folder of root's own");
    }
    return fd;
}

Result<int> listenAt(const std::string& path)
{
    using R = Result<int>;
    sockaddr_un address;
    if (!addressFor(path, address))
        return R::failure("no name for this network namespace");
    ::unlink(path.c_str()); // what a killed helper left
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Anyone may connect to ask whether a helper is there; only root creates.
    const mode_t mask = ::umask(0111);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 16) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return R::failure("cannot listen at " + path + ": " + std::strerror(error));
    }
    return fd;
}

} // namespace

Result<NamespaceClaim> NamespaceClaim::take()
{
    using R = Result<NamespaceClaim>;
    auto folder = openFolder();
    if (!folder)
        return R::failure(folder.error());
    // Two helpers starting at once must not both find the name free.
    ::flock(folder.value(), LOCK_EX);
    const std::string path = claimPath();
    auto listening = helperListens(path)
                         ? Result<int>::failure("TUN mode is already on in another Corvel Pro core")
                         : listenAt(path);
    ::close(folder.value()); // releases the lock
    if (!listening)
        return R::failure(listening.error());
    return NamespaceClaim(listening.value(), path);
}

NamespaceClaim::NamespaceClaim(int socket, std::string path)
    : m_socket(socket), m_path(std::move(path))
{}

NamespaceClaim::NamespaceClaim(NamespaceClaim&& other) noexcept
    : m_socket(other.m_socket), m_path(std::move(other.m_path))
{
    other.m_socket = -1;
}

NamespaceClaim::~NamespaceClaim()
{
    if (m_socket < 0)
        return;
    ::unlink(m_path.c_str());
    ::close(m_socket);
}

void NamespaceClaim::dropProbe() const
{
    const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

bool helperAlive()
{
    return helperListens(claimPath());
}

} // namespace clash::tun
