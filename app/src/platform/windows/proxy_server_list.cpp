/*
 * Edits the semicolon-separated proxy string as plain text: it is split, filtered and joined
 * again, so empty segments and the outer spaces of each entry vanish on the way.
 */
#include "platform/windows/proxy_server_list.h"

#include <QStringList>

namespace {

QStringList entries(const QString& list)
{
    return list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// "scheme=host:port" -> host; "host:port" -> host; "[::1]:80" -> ::1.
QString hostOf(const QString& entry)
{
    QString address = entry.section(QLatin1Char('='), -1).trimmed();
    // The bracket test comes first because an IPv6 address holds colons itself: cutting "[::1]:80"
    // at its first colon would give "[" instead of "::1".
    if (address.startsWith(QLatin1Char('['))) {
        return address.mid(1, address.indexOf(QLatin1Char(']')) - 1);
    }
    return address.section(QLatin1Char(':'), 0, 0);
}

} // namespace

QString ProxyServerList::withEntry(const QString& list, SystemProxy::Kind kind, const QString& host,
                                   int port)
{
    const QString scheme = systemProxyKindName(kind);
    const QString prefix = scheme + QLatin1Char('=');
    const QString address =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    QStringList kept;
    for (const QString& entry : entries(list)) {
        const QString trimmed = entry.trimmed();
        // With the prefix "http=", the list "http=a:1;https=b:2" keeps only "https=b:2" here, and
        // the new entry is appended after it.
        if (!trimmed.contains(QLatin1Char('=')) || trimmed.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        kept << trimmed;
    }
    kept << prefix + address + QLatin1Char(':') + QString::number(port);
    return kept.join(QLatin1Char(';'));
}

QString ProxyServerList::withoutLoopbackEntries(const QString& list)
{
    QStringList kept;
    for (const QString& entry : entries(list))
        if (!isLoopbackProxyHost(hostOf(entry)))
            kept << entry.trimmed();
    return kept.join(QLatin1Char(';'));
}
