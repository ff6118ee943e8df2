/*
 * Checks the editing of a semicolon-separated proxy list through tables of before and after
 * strings. One function puts in the entry for a scheme, the other takes out entries that point at
 * this machine; both return the new list as text.
 */
#include "platform/windows/proxy_server_list.h"

#include <gtest/gtest.h>

namespace {

using Kind = SystemProxy::Kind;

TEST(ProxyServerListTest, EntriesAreSetPerScheme)
{
    const struct
    {
        const char* before;
        Kind kind;
        int port;
        const char* after;
    } cases[] = {
        {"", Kind::Http, 7896, "http=127.0.0.1:7896"},
        {"http=127.0.0.1:7896", Kind::Https, 7896, "http=127.0.0.1:7896;https=127.0.0.1:7896"},
        {"http=127.0.0.1:1;ftp=f:21", Kind::Http, 7896, "ftp=f:21;http=127.0.0.1:7896"},
        {"HTTP=old:80", Kind::Http, 7896, "http=127.0.0.1:7896"},
        // One server for every protocol cannot stand beside per-scheme ones.
        {"corp.example.org:3128", Kind::Http, 7896, "http=127.0.0.1:7896"},
        {"socks=127.0.0.1:1080", Kind::Socks, 7897, "socks=127.0.0.1:7897"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.before);
        EXPECT_EQ(ProxyServerList::withEntry(QString::fromLatin1(row.before), row.kind,
                                             QStringLiteral("127.0.0.1"), row.port),
                  QString::fromLatin1(row.after));
    }
    // An IPv6 host needs brackets, or its colons would run into the one before the port.
    EXPECT_EQ(ProxyServerList::withEntry(QString(), Kind::Http, QStringLiteral("::1"), 7896),
              QStringLiteral("http=[::1]:7896"));
}

// The host decides, not the port: localhost and [::1] on 8080 go as well, even with a space after
// the semicolon, while a remote server stays with or without a scheme.
TEST(ProxyServerListTest, CleaningRemovesOnlyLoopbackEntries)
{
    const struct
    {
        const char* before;
        const char* after;
    } cases[] = {
        {"http=127.0.0.1:7896;https=127.0.0.1:7896;socks=127.0.0.1:7897", ""},
        {"http=127.0.0.1:7896;ftp=ftp.example.org:21", "ftp=ftp.example.org:21"},
        {"corp.example.org:3128", "corp.example.org:3128"},
        {"http=localhost:8080; https=[::1]:8080", ""},
        {"", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.before);
        EXPECT_EQ(ProxyServerList::withoutLoopbackEntries(QString::fromLatin1(row.before)),
                  QString::fromLatin1(row.after));
    }
}

} // namespace
