#pragma once

#include "platform/system_proxy.h"

#include <QString>

// The WinINet proxy server string ("http=127.0.0.1:7896;https=...") edited
// one scheme at a time. Plain Qt, so it is built and tested everywhere.
namespace ProxyServerList {

// Sets (or replaces) the entry of one kind. An entry without a scheme means
// "every protocol" and cannot stand beside per-scheme entries, so it goes.
QString withEntry(const QString& list, SystemProxy::Kind kind, const QString& host, int port);

// Drops the entries that point at this machine; the rest stays.
QString withoutLoopbackEntries(const QString& list);

} // namespace ProxyServerList
