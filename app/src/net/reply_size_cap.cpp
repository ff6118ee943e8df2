#include "net/reply_size_cap.h"

#include <QNetworkReply>
#include <algorithm>

ReplySizeCap::ReplySizeCap(QNetworkReply* reply, qint64 maxBytes)
    : m_reply(reply), m_maxBytes(maxBytes)
{
    if (m_maxBytes <= 0)
        return;
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplySizeCap::check);
    // What is buffered counts too: it is the decoded body, which a
    // compressed answer makes larger than the bytes on the wire.
    connect(reply, &QNetworkReply::readyRead, this,
            [this] { check(m_reply->bytesAvailable(), -1); });
}

void ReplySizeCap::check(qint64 received, qint64 announced)
{
    if (m_exceeded || m_reply->isFinished())
        return;
    if (std::max({received, announced, m_reply->bytesAvailable()}) <= m_maxBytes)
        return;
    m_exceeded = true;
    m_reply->abort();
}
