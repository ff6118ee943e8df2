/*
 * Turns one reply's signals into a three-phase state machine and aborts the reply when a phase
 * stalls or the deadline passes. Progress leads to enter(), which sets the phase and restarts the
 * single phase timer. Both timers end in expire(), which records the first expiry before it
 * aborts, so the result can be read once the reply has finished.
 */
#include "net/reply_timeouts.h"

#include <QNetworkReply>

ReplyTimeouts::ReplyTimeouts(QNetworkReply* reply, Limits limits, bool hasBody)
    : m_reply(reply), m_limits(limits), m_hasBody(hasBody)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ReplyTimeouts::onTimeout);

    // Entering the same phase again restarts its timer, so the wait before the socket starts does
    // not use up connectMs.
    connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
        if (m_phase == Phase::Connecting)
            enter(Phase::Connecting);
    });
    connect(reply, &QNetworkReply::encrypted, this, [this] {
        if (m_phase == Phase::Connecting)
            enter(Phase::Sending);
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyTimeouts::onUploadProgress);
    // Emitted once the head is written: with no body, that is the whole
    // request; with one, it proves the connection is up.
    connect(reply, &QNetworkReply::requestSent, this, [this] {
        if (!m_hasBody && m_phase != Phase::Receiving)
            enter(Phase::Receiving);
        else if (m_phase == Phase::Connecting)
            enter(Phase::Sending);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyTimeouts::onAnswerProgress);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyTimeouts::onAnswerProgress);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyTimeouts::onAnswerProgress);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, &m_deadline, &QTimer::stop);

    enter(Phase::Connecting);
    if (limits.deadlineMs > 0) {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &ReplyTimeouts::onDeadline);
        m_deadline.start(limits.deadlineMs);
    }
}

void ReplyTimeouts::enter(Phase phase)
{
    m_phase = phase;
    const int limit = limitOf(phase);
    // Without the stop, the previous phase's timer would run on and expire in a phase that has no
    // limit.
    if (limit > 0)
        m_timer.start(limit);
    else
        m_timer.stop();
}

void ReplyTimeouts::onUploadProgress(qint64 sent, qint64 total)
{
    // Late upload progress must not pull the phase back once the answer has begun. Of 1000 bytes,
    // 400 sent restarts Sending and 1000 sent moves on to Receiving.
    if (sent <= 0 || m_phase == Phase::Receiving)
        return;
    // Bytes written mean the connection is up and the upload still moves;
    // all of them mean the request is out.
    enter(total > 0 && sent >= total ? Phase::Receiving : Phase::Sending);
}

void ReplyTimeouts::onAnswerProgress()
{
    enter(Phase::Receiving);
}

void ReplyTimeouts::onTimeout()
{
    expire(limitOf(m_phase));
}

void ReplyTimeouts::onDeadline()
{
    if (m_reply->isFinished() || m_expired)
        return;
    // Set before expire(), which aborts. A deadline of 30000 ms that passes while receiving is
    // reported as ReceiveTimeout after 30000 ms.
    m_deadlinePassed = true;
    expire(m_limits.deadlineMs);
}

void ReplyTimeouts::expire(int afterMs)
{
    if (m_reply->isFinished() || m_expired)
        return;
    switch (m_phase) {
    case Phase::Connecting:
        m_expired = HttpError::Kind::ConnectTimeout;
        break;
    case Phase::Sending:
        m_expired = HttpError::Kind::SendTimeout;
        break;
    case Phase::Receiving:
        m_expired = HttpError::Kind::ReceiveTimeout;
        break;
    }
    // abort() comes last because it can emit finished before returning, and whoever that wakes
    // reads these fields.
    m_expiredAfterMs = afterMs;
    m_timer.stop();
    m_deadline.stop();
    m_reply->abort();
}

int ReplyTimeouts::limitOf(Phase phase) const
{
    switch (phase) {
    case Phase::Connecting:
        return m_limits.connectMs;
    case Phase::Sending:
        return m_limits.sendMs;
    case Phase::Receiving:
        return m_limits.receiveMs;
    }
    return 0;
}
