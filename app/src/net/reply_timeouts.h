#pragma once

#include "net/http_error.h"

#include <QObject>
#include <QTimer>
#include <optional>

class QNetworkReply;

// Watches one reply through its three phases and aborts it when the phase's
// limit passes (0 = no limit):
// - connecting: from dispatch (restarted when a socket starts connecting)
//   until the connection is up: TLS established, or the request head or
//   the first body bytes written;
// - sending (requests with a body): until the whole body is written;
//   restarted on each upload progress, so only a stalled upload expires;
// - receiving: until the reply finishes; restarted on every sign of the
//   answer (headers, data), so only a stalled answer expires.
// An overall deadline, when set, runs from dispatch and is never restarted;
// it expires as the time-out of the phase it cuts short.
class ReplyTimeouts : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int connectMs = 0;
        int sendMs = 0;
        int receiveMs = 0;
        int deadlineMs = 0;
    };

    ReplyTimeouts(QNetworkReply* reply, Limits limits, bool hasBody);

    // The kind of time-out that aborted the reply, if one did.
    std::optional<HttpError::Kind> expired() const { return m_expired; }
    // The limit that expired, for the error message.
    int expiredAfterMs() const { return m_expiredAfterMs; }
    // Whether it was the overall deadline rather than a phase's limit.
    bool deadlinePassed() const { return m_deadlinePassed; }

private:
    enum class Phase { Connecting, Sending, Receiving };

    void enter(Phase phase);
    void onUploadProgress(qint64 sent, qint64 total);
    void onAnswerProgress();
    void onTimeout();
    void onDeadline();
    void expire(int afterMs);
    int limitOf(Phase phase) const;

    QNetworkReply* m_reply;
    Limits m_limits;
    bool m_hasBody;
    Phase m_phase = Phase::Connecting;
    QTimer m_timer;
    QTimer m_deadline;
    std::optional<HttpError::Kind> m_expired;
    int m_expiredAfterMs = 0;
    bool m_deadlinePassed = false;
};
