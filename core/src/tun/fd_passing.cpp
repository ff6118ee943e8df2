/*
 * Sends and receives single messages on a Unix socket, each able to carry one file descriptor as
 * SCM_RIGHTS control data. Both functions use one data buffer and a control buffer sized for a
 * single int, so a change to the layout must be made in both.
 */
#include "tun/fd_passing.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clash::tun {

bool sendMessage(int socket, const std::string& text, int fd)
{
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE adds for the buffer.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    // With MSG_NOSIGNAL a closed peer makes the send fail instead of raising SIGPIPE, which by
    // default ends the process.
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

Received receiveMessage(int socket, std::string& text, int& fd, int timeoutMs)
{
    fd = -1;
    pollfd waiting{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return Received::TimedOut;
    if (ready < 0)
        return Received::Closed;
    char buffer[kMaxMessageBytes];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptor arrives, leaving no gap in which a process spawned by
    // another thread could inherit it.
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0)
        return Received::Closed;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    }
    text.assign(buffer, static_cast<size_t>(n));
    // An attached descriptor is handed over even with TooLarge, so the caller must close it then
    // too.
    return (message.msg_flags & MSG_TRUNC) ? Received::TooLarge : Received::Message;
}

} // namespace clash::tun
