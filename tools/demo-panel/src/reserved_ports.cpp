#include "reserved_ports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvel::demo {
namespace {

std::string lastError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_in loopbackAddress(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// Binds a fresh TCP socket to an ephemeral port of `host`; returns the port.
int bindEphemeral(const std::string& host, SocketHandle& socketOut, std::string& error)
{
    SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = lastError("socket");
        return 0;
    }
    auto address = loopbackAddress(host, 0);
    socklen_t length = sizeof(address);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = lastError("bind");
        return 0;
    }
    socketOut = std::move(socket);
    return ntohs(address.sin_port);
}

} // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

SocketHandle::~SocketHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int SocketHandle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string ReservedPorts::reserve()
{
    // Always on loopback, whatever the servers bind to: these ports exist
    // only to fail for local tests.
    const std::string loopback = "127.0.0.1";
    std::string error;
    m_refusedPort = bindEphemeral(loopback, m_refused, error);
    if (!m_refusedPort)
        return error;
    m_blackholePort = bindEphemeral(loopback, m_blackhole, error);
    if (!m_blackholePort)
        return error;
    if (::listen(m_blackhole.get(), 0) != 0)
        return lastError("listen");
    // One connection fills the backlog of 0; it is never accepted, so the
    // kernel drops every later handshake and callers time out.
    m_blackholeFiller = SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopbackAddress(loopback, m_blackholePort);
    if (::connect(m_blackholeFiller.get(), reinterpret_cast<sockaddr*>(&address),
                  sizeof(address)) != 0)
        return lastError("connect");
    return {};
}

} // namespace corvel::demo
