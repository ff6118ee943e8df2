/*
 * Turns Unix signals into a Qt signal. The handler writes the signal number as one byte into a
 * socket pair, the notifier wakes the event loop, and readPending() emits requested() from
 * ordinary code, where Qt calls are allowed.
 */
#include "platform/unix/unix_termination_requests.h"

#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTermination, "corvel.termination_requests")

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, so it must be a plain value.
volatile sig_atomic_t s_writeFd = -1;

void onSignal(int number)
{
    // The handler can interrupt code that is about to read errno, so the value is put back after
    // the write.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing can be done about a full pipe inside a handler; the requests
    // already waiting there end the program anyway.
    [[maybe_unused]] const ssize_t written = ::write(s_writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixTerminationRequests::UnixTerminationRequests(QObject* parent) : TerminationRequests(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
        qCWarning(lcTermination) << "no signal pipe; SIGTERM ends the program at once";
        // No handler has been installed yet, so the signals keep their previous effect.
        return;
    }
    ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_fds[1], F_SETFL, O_NONBLOCK);
    // Set before the handlers are installed, so the first signal already finds a valid descriptor.
    s_writeFd = m_fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            &UnixTerminationRequests::readPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
}

UnixTerminationRequests::~UnixTerminationRequests()
{
    if (m_fds[0] < 0)
        return;
    // The old handlers return before the descriptors are closed; otherwise a late signal could
    // write to a closed one.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    s_writeFd = -1;
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void UnixTerminationRequests::readPending()
{
    unsigned char byte = 0;
    // Drains the socket until the non-blocking read finds nothing. SIGTERM followed by SIGINT
    // gives requested(15), then requested(2).
    while (::read(m_fds[0], &byte, 1) == 1) {
        qCInfo(lcTermination).noquote() << "signal" << int(byte) << "received: ending the program";
        Q_EMIT requested(int(byte));
    }
}
