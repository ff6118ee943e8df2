#pragma once

#include "platform/termination_requests.h"

#include <QSocketNotifier>
#include <csignal>
#include <memory>

// SIGTERM, SIGINT and SIGHUP through a self-pipe: the handler only writes
// the signal's number, the UI thread reads it and reports it. One instance at
// a time; destroying it puts the previous handlers back.
class UnixTerminationRequests : public TerminationRequests
{
    Q_OBJECT

public:
    explicit UnixTerminationRequests(QObject* parent = nullptr);
    ~UnixTerminationRequests() override;

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3] = {};
};
