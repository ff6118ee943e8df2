/*
 * Checks how the proxy reads the head of a client's HTTP request and what it sends on.
 * parseHttpRequestHead works on the bytes received so far and reports Incomplete, Complete or
 * Invalid; a complete result carries the destination, the origin-form target and the connection
 * flags, and an invalid one the HTTP status to answer with. encodeForwardedHead then turns a
 * parsed head into the one for the next hop.
 */
#include "proto/http_request.h"

#include <gtest/gtest.h>

using namespace clash::proto;

TEST(HttpRequestHead, ParsesProxyTargets)
{
    struct Case
    {
        std::string head;
        TargetAddress destination;
        std::string originForm;
        bool connect;
    };
    // The port defaults to 80 for http, the scheme matches in any case, and the host keeps the
    // case it was sent in. IPv6 brackets, user info and the fragment are removed. A target without
    // a path gets a slash, so "?x=1" becomes "/?x=1". CONNECT has no origin form.
    const Case cases[] = {
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
         {"example.com", 443},
         "",
         true},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", {"::1", 8443}, "", true},
        {"GET http://example.com/a/b?c=d HTTP/1.1\r\nHost: example.com\r\n\r\n",
         {"example.com", 80},
         "/a/b?c=d",
         false},
        {"GET HTTP://Example.com:8080 HTTP/1.0\r\n\r\n", {"Example.com", 8080}, "/", false},
        {"POST http://127.0.0.1:81?x=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         {"127.0.0.1", 81},
         "/?x=1",
         false},
        {"GET http://user:pw@host.test/p#frag HTTP/1.1\r\n\r\n", {"host.test", 80}, "/p", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseHttpRequestHead(c.head);
        ASSERT_EQ(parsed.status, ParseStatus::Complete) << c.head << parsed.error;
        EXPECT_EQ(parsed.head.destination, c.destination) << c.head;
        EXPECT_EQ(parsed.head.originForm, c.originForm) << c.head;
        EXPECT_EQ(parsed.head.connect, c.connect) << c.head;
        // consumed stops right after the blank line, so the "abc" of the POST case is left for
        // whoever reads the body.
        EXPECT_EQ(parsed.consumed, c.head.find("\r\n\r\n") + 4);
    }
}

TEST(HttpRequestHead, WaitsForTheWholeHead)
{
    const std::string head = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n";
    // Covers each proper prefix, from the empty string up to the head without its last newline.
    for (size_t n = 0; n < head.size(); ++n)
        EXPECT_EQ(parseHttpRequestHead(head.substr(0, n)).status, ParseStatus::Incomplete) << n;
}

TEST(HttpRequestHead, RefusesMalformedHeads)
{
    struct Case
    {
        std::string head;
        int status;
    };
    // Repeated Content-Length and Host lines are refused even when their values agree, and header
    // names are compared without regard to case. The last case never ends its head: reaching the
    // size limit gives 431 instead of a wait for more.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 400},                         // origin-form
        {"GET http://a.test/ HTTP/2.0\r\n\r\n", 400},                       // version
        {"G(T http://a.test/ HTTP/1.1\r\n\r\n", 400},                       // method token
        {"GET  http://a.test/ HTTP/1.1\r\n\r\n", 400},                      // double space
        {"CONNECT a.test HTTP/1.1\r\n\r\n", 400},                           // no port
        {"CONNECT a.test:0 HTTP/1.1\r\n\r\n", 400},                         // port zero
        {"CONNECT a.test:70000 HTTP/1.1\r\n\r\n", 400},                     // port range
        {"CONNECT ::1:80 HTTP/1.1\r\n\r\n", 400},                           // bare IPv6
        {"GET http://a.test/ HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},      // space in name
        {"GET http://a.test/ HTTP/1.1\r\n folded\r\n\r\n", 400},            // obs-fold
        {"GET http://a.test/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400}, // length
        {"GET http://a.test/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        // Lines the next hop may read differently than we do.
        {"GET http://a.test/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
        {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nhost: b.test\r\n\r\n", 400},
        {"CONNECT a.test:443 HTTP/1.1\r\nHost: a.test\r\nHost: a.test\r\n\r\n", 400},
        {"GET http://a.test/ HTTP/1.1\r\nHost: [::1]evil.test\r\n\r\n", 400},
        {"GET http://a.test/ HTTP/1.1\r\nHost: [::1]:80x\r\n\r\n", 400},
        {"GET http://a.test/ HTTP/1.1\r\nHost: a.test b.test\r\n\r\n", 400},
        {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 1\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         400},
        {"GET http:/// HTTP/1.1\r\n\r\n", 400},
        {"GET http://a.test/ HTTP/1.1\r\n" + std::string(kMaxHttpHead, 'x'), 431},
    };
    for (const auto& c : cases) {
        const auto parsed = parseHttpRequestHead(c.head);
        EXPECT_EQ(parsed.status, ParseStatus::Invalid) << c.head;
        EXPECT_EQ(parsed.errorStatus, c.status) << c.head;
    }
}

TEST(HttpRequestHead, AcceptsOneWellFormedHost)
{
    // The value need not agree with the request target, and an empty one is accepted too.
    for (const char* host : {"a.test", "a.test:8080", "[::1]", "[::1]:8080", "127.0.0.1:80", ""}) {
        const auto parsed = parseHttpRequestHead(
            "GET http://a.test/ HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
        EXPECT_EQ(parsed.status, ParseStatus::Complete) << host << ": " << parsed.error;
    }
}

TEST(HttpRequestHead, ReadsConnectionSemantics)
{
    struct Case
    {
        std::string head;
        bool keepAlive;
        bool upgrade;
    };
    // HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless asked to
    // keep it, which Proxy-Connection can do as well. Connection is read as a list, so one line
    // can set both flags.
    const Case cases[] = {
        {"GET http://a/ HTTP/1.1\r\n\r\n", true, false},
        {"GET http://a/ HTTP/1.0\r\n\r\n", false, false},
        {"GET http://a/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n", true, false},
        {"GET http://a/ HTTP/1.1\r\nConnection: close\r\n\r\n", false, false},
        {"GET http://a/ HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", true, true},
    };
    for (const auto& c : cases) {
        const auto parsed = parseHttpRequestHead(c.head);
        ASSERT_EQ(parsed.status, ParseStatus::Complete) << c.head;
        EXPECT_EQ(parsed.head.keepAlive, c.keepAlive) << c.head;
        EXPECT_EQ(parsed.head.upgrade, c.upgrade) << c.head;
    }
}

TEST(HttpRequestHead, ForwardedHeadDropsProxyHeaders)
{
    const auto parsed = parseHttpRequestHead(
        "GET http://a.test:8080/x HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n"
        "Proxy-Connection: keep-alive\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    // The absolute target becomes "/x", and the Host line, absent from the request, is built from
    // the destination with its port. The client's keep-alive is not passed on; the next hop is
    // told to close.
    EXPECT_EQ(encodeForwardedHead(parsed.head), "GET /x HTTP/1.1\r\nAccept: */*\r\n"
                                                "Host: a.test:8080\r\nConnection: close\r\n\r\n");
}

TEST(HttpRequestHead, RefusesNonHttpBytesBeforeTheHeadEnds)
{
    // The length is given because the last byte is a NUL. These bytes could never begin a method,
    // so they are refused at once, with no blank line needed.
    const auto socks = parseHttpRequestHead(std::string("\x05\x01\x00", 3));
    EXPECT_EQ(socks.status, ParseStatus::Invalid);
    EXPECT_EQ(socks.errorStatus, 400);
}
