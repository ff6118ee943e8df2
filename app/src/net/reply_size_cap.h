#pragma once

#include <QObject>

class QNetworkReply;

// Aborts one reply whose body goes over a byte limit (0 = no limit): at once
// when the server announces a longer body, else as soon as more than the
// limit has arrived. Qt keeps a reply's whole body in memory, so without it
// a server could fill the client's memory with an endless answer.
class ReplySizeCap : public QObject
{
    Q_OBJECT

public:
    ReplySizeCap(QNetworkReply* reply, qint64 maxBytes);

    bool exceeded() const { return m_exceeded; }
    qint64 limit() const { return m_maxBytes; }

private:
    void check(qint64 received, qint64 announced);

    QNetworkReply* m_reply;
    qint64 m_maxBytes;
    bool m_exceeded = false;
};
