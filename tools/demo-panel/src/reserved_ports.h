#pragma once

#include <string>

namespace corvel::demo {

// One socket descriptor, closed on destruction.
class SocketHandle
{
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : m_fd(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : m_fd(other.release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle();

    int get() const { return m_fd; }
    int release();

private:
    int m_fd = -1;
};

// Loopback ports that fail in a known way, reserved for the whole run so no
// other program can take them:
// - a refused port: bound but never listening, so connections are refused;
// - a black-hole port: listening with a full backlog that is never
//   accepted, so new connection attempts hang until the client gives up.
class ReservedPorts
{
public:
    // Empty text on success, else why the ports could not be reserved.
    std::string reserve();

    int refusedPort() const { return m_refusedPort; }
    int blackholePort() const { return m_blackholePort; }

private:
    SocketHandle m_refused;
    SocketHandle m_blackhole;
    SocketHandle m_blackholeFiller;
    int m_refusedPort = 0;
    int m_blackholePort = 0;
};

} // namespace corvel::demo
