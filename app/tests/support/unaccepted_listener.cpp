/*
 * Opens a loopback TCP socket that listens but is never accepted from, so that a client can be
 * left waiting. The constructor binds, listens and reads back the port; m_port stays 0 when a step
 * fails, and isListening() tests just that. In BacklogFull mode it also connects sockets of its
 * own and keeps them open until the destructor.
 */
#include "unaccepted_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

UnacceptedListener::UnacceptedListener(Mode mode)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    const int backlog = mode == Mode::BacklogFull ? 0 : 16;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listenFd, backlog) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // The bind asked for port 0, so the port the kernel picked is known only from getsockname.
    m_port = ntohs(address.sin_port);
    if (mode == Mode::BacklogFull && !fillBacklog())
        m_port = 0;
}

UnacceptedListener::~UnacceptedListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

// Backlog 0 queues one completed connection; the first filler takes that
// place, the second one's handshake is already dropped. From then on every
// new connection attempt goes unanswered.
bool UnacceptedListener::fillBacklog()
{
    const sockaddr_in address = loopback(m_port);
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Stored before connecting, so the destructor closes it even when fillBacklog fails.
        m_fillers.push_back(fd);
        // The first connect blocks, which makes sure its place is taken before the second starts.
        // The second would hang on its unanswered handshake, so it must not block, and its result
        // is ignored.
        if (i > 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int result =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (i == 0 && result != 0)
            return false;
    }
    return true;
}
