#pragma once

#include "config/result.h"

#include <string>

// One helper at a time holds a network namespace, and the core can tell a
// live helper's routing from what a killed one left behind.
//
// The claim is a listening Unix socket at /run/corvel-tun-helper/net-ID.sock,
// ID naming the calling thread's network namespace. Only root can create
// files in that folder, so no other user can take the name and block TUN
// mode; and only a root peer (SO_PEERCRED) counts as a helper. A killed
// holder leaves the file behind, but nothing listens on it any more.
namespace clash::tun {

class NamespaceClaim
{
public:
    // Root only. Fails when a live helper holds this namespace.
    static Result<NamespaceClaim> take();

    NamespaceClaim(NamespaceClaim&& other) noexcept;
    NamespaceClaim& operator=(NamespaceClaim&&) = delete;
    NamespaceClaim(const NamespaceClaim&) = delete;
    ~NamespaceClaim();

    // The listening socket, for poll(): readable when someone probes it.
    int socket() const { return m_socket; }
    // Takes and drops one probe, so that probes never fill the queue.
    void dropProbe() const;

private:
    NamespaceClaim(int socket, std::string path);

    int m_socket = -1;
    std::string m_path;
};

// True when a helper holds this network namespace. Needs no privilege.
bool helperAlive();

} // namespace clash::tun
