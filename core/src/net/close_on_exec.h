#pragma once

#include <fcntl.h>

namespace clash::net {

// Keeps a socket out of processes the host starts: a child holding a copy
// of a listening socket keeps its port taken after we close it, and one
// holding a connection keeps it from ending.
inline void closeOnExec(int fd)
{
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace clash::net
