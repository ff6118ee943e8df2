// How the control interface treats its clients: what it reads before a
// request is authorised, how long a request may take, how many clients it
// serves, and what a failing handler or odd bytes in its answers do.
#include "../engine/raw_client.h"
#include "api/api_server.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace clash;
using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

// An upstream HTTP proxy that accepts one CONNECT, whatever its target, and
// holds the tunnel open until the test ends.
class AcceptingUpstream
{
public:
    // Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed,
    // so port() is valid and a connection can queue even before the thread reaches accept.
    AcceptingUpstream() : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0})
    {
        // The error_code overloads keep a failed step from throwing out of the thread, which would
        // end the whole process. After a failed accept the read and write fail too and the thread
        // simply finishes.
        m_thread = std::thread([this] {
            asio::error_code ec;
            m_acceptor.accept(m_peer, ec);
            std::string head;
            asio::read_until(m_peer, asio::dynamic_buffer(head), "\r\n\r\n", ec);
            asio::write(m_peer, asio::buffer(std::string("HTTP/1.1 200 OK\r\n\r\n")), ec);
        });
    }
    ~AcceptingUpstream()
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_thread.join();
        // The peer closes after the join because the thread works on the same socket. Until then
        // the open socket keeps the tunnel, and so the connection seen by the engine, alive.
        m_peer.close(ignored);
    }
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::tcp::socket m_peer{m_context};
    std::thread m_thread;
};

// Runs an engine in a temporary home with a control server on top. The tests call open() first and
// load() second, so a secret or rule in the profile has to take effect on a server that is already
// listening.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override { m_engine.setHome(m_home.path()); }
    void TearDown() override
    {
        // The server is created through onMain, so it is destroyed there too. Left to the member
        // destructors it would go down in the test's own thread. After a failed open() the pointer
        // is empty and reset() does nothing.
        m_engine.onMain([this] { m_server.reset(); });
    }

    void open(api::ApiLimits limits = {}, api::ApiHandler handler = api::handle)
    {
        // Port 0 asks for any free port, which port() reports afterwards. The lambda may capture
        // locals by reference because onMain hands back its result, so it has finished before this
        // function goes on.
        auto server = m_engine.onMain(
            [&] { return api::ApiServer::open(m_engine, 0, limits, std::move(handler)); });
        // On failure this returns before value() is touched, and m_server stays empty.
        ASSERT_TRUE(server);
        m_server = std::move(server.value());
    }

    void load(const std::string& body)
    {
        // The body is appended as further top-level YAML, so it must start at column zero and not
        // repeat these two keys. The info level matters to the log test, which waits for lines the
        // engine writes while running.
        const auto file = m_home.write("config.yaml", "mixed-port: " + std::to_string(m_mixed) +
                                                          "\nlog-level: info\n" + body);
        ASSERT_TRUE(m_engine.startFile(file));
    }

    uint16_t port() const { return m_server->port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

    TempDir m_home;
    engine::Engine m_engine;
    std::unique_ptr<api::ApiServer> m_server;
    uint16_t m_mixed = freePort();
};

std::string statusLine(const std::string& reply)
{
    // Without a line end, find gives npos and the whole text is returned. An empty reply therefore
    // yields an empty string, and a failed comparison shows whatever did arrive.
    return reply.substr(0, reply.find("\r\n"));
}

// Opens a connection and keeps it, sending nothing.
struct IdleClient
{
    explicit IdleClient(uint16_t port) : socket(context)
    {
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    // Whether the server closes it, having sent nothing, within limit.
    bool closedByServer(std::chrono::seconds limit)
    {
        std::array<char, 512> scratch;
        // The handler overwrites both values: a clean close gives eof and 0, data gives no error
        // and n, and a cancelled read gives operation_aborted. The first of these alone makes the
        // function return true; a reset connection does not.
        asio::error_code result = asio::error::timed_out;
        size_t received = 0;
        socket.async_read_some(asio::buffer(scratch), [&](asio::error_code ec, size_t n) {
            result = ec;
            received = n;
        });
        context.run_for(limit);
        // A stopped context means the read completed. Otherwise it is still pending with
        // references to the locals above, so it is cancelled and its handler run before they go
        // out of scope.
        if (!context.stopped()) {
            socket.cancel();
            context.restart();
            context.run();
        }
        return result == asio::error::eof && received == 0;
    }

    asio::io_context context;
    asio::ip::tcp::socket socket;
};

// A kept-alive connection that asks one request at a time and reads each
// answer whole (its body by Content-Length).
class KeptAliveClient
{
public:
    explicit KeptAliveClient(uint16_t port) : m_socket(m_context)
    {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    // The answer's status line; empty when the connection ended first.
    std::string request(const std::string& head)
    {
        asio::error_code ec;
        // A failed write needs no check of its own: the read below replaces ec and fails on a dead
        // connection, which gives the empty result.
        asio::write(m_socket, asio::buffer(head), ec);
        std::string reply;
        // The returned count ends just past the blank line, but the buffer may already hold part
        // of the body. That is why the size of reply, not end, decides how much is left to read.
        const size_t end = asio::read_until(m_socket, asio::dynamic_buffer(reply), "\r\n\r\n", ec);
        if (ec)
            return {};
        const size_t length = reply.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits. The search is case-sensitive, and an answer without the header counts as having
        // no body.
        const size_t body = length == std::string::npos ? 0 : std::stoul(reply.substr(length + 16));
        // Reads just the missing bytes: with end 90, a body of 20 and 100 bytes in hand, 10 more.
        // Unread body bytes would otherwise sit in front of the next answer on this connection and
        // spoil its status line.
        if (reply.size() < end + body)
            asio::read(m_socket, asio::dynamic_buffer(reply),
                       asio::transfer_exactly(end + body - reply.size()), ec);
        return reply.substr(0, reply.find("\r\n"));
    }

private:
    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
};

// Sends prefix at once, then the rest one byte at a time until the server
// closes; false when it never did.
bool closedWhileTrickling(uint16_t port, const std::string& prefix, const std::string& rest)
{
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Sent while the socket still blocks, so the prefix leaves whole; an empty prefix sends
    // nothing.
    asio::write(socket, asio::buffer(prefix));
    // Without this the read in the loop would wait for the server and the trickle would stop after
    // one byte.
    socket.non_blocking(true);
    for (const char c : rest) {
        asio::error_code ec;
        asio::write(socket, asio::buffer(&c, 1), ec);
        char scratch[256];
        socket.read_some(asio::buffer(scratch), ec);
        // The read has replaced the write's error, so it alone decides. would_block means the
        // connection is open and quiet, and received data clears ec and lets the loop go on; end
        // of file or a reset counts as closed.
        if (ec && ec != asio::error::would_block)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// A /logs stream read as it arrives.
class LogStream
{
public:
    // Sends the request and returns without reading, so the caller can't yet assume the server is
    // streaming. The answer's head ends up in the collected text along with the log lines.
    explicit LogStream(uint16_t port) : m_socket(m_context)
    {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(m_socket,
                    asio::buffer(std::string("GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    }

    // Reads until needle has arrived (true) or rounds of 200 ms have passed.
    bool waitFor(const std::string& needle, int rounds = 50)
    {
        // The search covers all text so far, so a needle split over two reads is found, and one
        // that arrived during an earlier call returns true without reading. The default 50 rounds
        // bound the wait to about 10 s.
        for (int i = 0; i < rounds && m_text.find(needle) == std::string::npos; ++i) {
            char buffer[4096];
            m_socket.async_read_some(asio::buffer(buffer), [&](asio::error_code ec, size_t n) {
                if (!ec)
                    m_text.append(buffer, n);
            });
            // A context that has run out of work stays stopped, and run_for would then return at
            // once without running the new read.
            m_context.restart();
            m_context.run_for(std::chrono::milliseconds(200));
            // The pending read points into this round's buffer, so it has to be cancelled and
            // finished before the round ends.
            if (!m_context.stopped()) {
                m_socket.cancel();
                m_context.restart();
                m_context.run();
            }
        }
        return m_text.find(needle) != std::string::npos;
    }

    const std::string& text() const { return m_text; }

private:
    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
    std::string m_text;
};

} // namespace

TEST_F(SessionTest, RefusesAnUnauthorisedRequestBeforeReadingItsBody)
{
    open();
    load("secret: s3cr3t\nrules:\n  - MATCH,DIRECT\n");
    // The announced body never comes: the answer must not wait for it.
    const auto refused = exchange(
        port(), "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n");
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
    const std::string body = R"({"mode":"global"})";
    // The same request with the token and a real body passes, which ties the refusal above to the
    // secret rather than to the route.
    const auto allowed = exchange(port(), "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Authorization: Bearer s3cr3t\r\nConnection: close\r\n"
                                          "Content-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(statusLine(allowed), "HTTP/1.1 204 No Content");
    // A 204 carries no content, so the engine itself is asked whether the body was applied.
    EXPECT_EQ(m_engine.configs()["mode"], "global");
}

TEST_F(SessionTest, EveryRouteChecksTheSecret)
{
    open();
    load("secret: s3cr3t\nrules:\n  - MATCH,DIRECT\n");
    // The list includes a path with no route, which must give 401 rather than 404, and the endless
    // streams /traffic and /logs, where the time limit stops curl if one is let through by
    // mistake.
    for (const char* path : {"/", "/version", "/configs", "/proxies", "/proxies/DIRECT/delay",
                             "/rules", "/connections", "/traffic", "/logs", "/nothing"}) {
        const auto refused =
            curl({"--max-time", "5", "-w", "%{http_code}", "-o", "/dev/null"}, base() + path);
        EXPECT_EQ(refused.output, "401") << path;
        // The token is the right one short of its last character, so a comparison that accepts a
        // mere prefix would fail here.
        const auto wrong = curl({"--max-time", "5", "-w", "%{http_code}", "-o", "/dev/null", "-H",
                                 "Authorization: Bearer s3cr3"},
                                base() + path);
        EXPECT_EQ(wrong.output, "401") << path;
    }
}

TEST_F(SessionTest, AWholeRequestMustArriveWithinTheDeadline)
{
    api::ApiLimits limits;
    limits.requestDeadline = std::chrono::seconds(1);
    open(limits);
    load("rules:\n  - MATCH,DIRECT\n");
    // Each byte comes well within any per-read limit; all of them take ~10 s.
    const std::string head =
        "GET /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(30, 'x') +
        "\r\n\r\n";
    EXPECT_TRUE(closedWhileTrickling(port(), "", head)) << "a slow head held the connection";
    const std::string body = R"({"mode":"global","log-level":"info","ipv6":false})";
    const std::string patch = "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n";
    // The head goes out at once as the prefix, so the body alone is slow: 49 bytes at 200 ms each
    // take about 9.8 s against a deadline of 1 s.
    EXPECT_TRUE(closedWhileTrickling(port(), patch, body)) << "a slow body held the connection";
    // The profile sets no mode, so "rule" is the default, and the half-received change to "global"
    // has left no trace.
    EXPECT_EQ(m_engine.configs()["mode"], "rule");
}

TEST_F(SessionTest, ClientsBeyondTheLimitAreRefusedOnceAllowedClientsHoldEveryPlace)
{
    api::ApiLimits limits;
    limits.maxClients = 2;
    open(limits);
    load("rules:\n  - MATCH,DIRECT\n");
    const std::string keep = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Held by pointer so that its connection can be dropped halfway through the test.
    auto first = std::make_unique<KeptAliveClient>(port());
    KeptAliveClient second(port());
    // Both clients are answered before a third one comes. Merely being connected would not hold a
    // place, since connections that have sent nothing give way to newcomers.
    ASSERT_EQ(first->request(keep), "HTTP/1.1 200 OK");
    ASSERT_EQ(second.request(keep), "HTTP/1.1 200 OK");
    const std::string get = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(statusLine(exchange(port(), get)), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(second.request(keep), "HTTP/1.1 200 OK")
        << "a newcomer took an allowed client's place";
    first.reset();
    // The first client's place is free once the server has seen it go.
    std::string served;
    // The server learns of the closed connection in its own time, so attempts that still get a 503
    // are repeated. The last answer is kept outside the lambda for the failure message.
    EXPECT_TRUE(waitUntil([&] {
        served = exchange(port(), get);
        return statusLine(served) == "HTTP/1.1 200 OK";
    })) << served;
}

// Any local program can open connections without the secret: a pile of idle
// ones must not lock the host (or a dashboard with the secret) out.
TEST_F(SessionTest, IdleConnectionsGiveWayToAnAuthorisedClient)
{
    open();
    load("secret: s3cr3t\nrules:\n  - MATCH,DIRECT\n");
    const std::string keep =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer s3cr3t\r\n\r\n";
    // Authorised before the flood begins, so the later request on this same connection shows
    // whether it was pushed out.
    KeptAliveClient host(port());
    ASSERT_EQ(host.request(keep), "HTTP/1.1 200 OK");
    const api::ApiLimits defaults;
    std::vector<std::unique_ptr<IdleClient>> idle;
    // Taking the count from the same defaults that open() uses keeps the flood above the limit if
    // the default changes.
    for (size_t i = 0; i < defaults.maxClients + 16; ++i)
        idle.push_back(std::make_unique<IdleClient>(port()));
    // Accepted in order: the idle ones are all in before this one.
    const auto authorised =
        curl({"-w", "\n%{http_code}", "-H", "Authorization: Bearer s3cr3t"}, base() + "/version");
    // curl prints the body, a line break and the status code, so the code is what follows the last
    // line break.
    EXPECT_EQ(authorised.output.substr(authorised.output.rfind('\n') + 1), "200")
        << authorised.output;
    EXPECT_EQ(host.request(keep), "HTTP/1.1 200 OK")
        << "the idle ones took an allowed client's place";
    // Idle connections that never send a request do not stay long either.
    EXPECT_TRUE(idle.back()->closedByServer(std::chrono::seconds(20)));
}

TEST_F(SessionTest, AFailingHandlerAnswers500AndReleasesItsClient)
{
    api::ApiLimits limits;
    limits.maxClients = 1; // a client left behind would block every later one
    open(limits,
         [](engine::Engine& engine,
            const api::ApiRequest& request) -> net::awaitable<api::RouteResult> {
             // The handler is a coroutine, so the exception surfaces where the server awaits the
             // result, not where it calls the handler.
             if (!request.segments.empty() && request.segments[0] == "std")
                 throw std::runtime_error("handler failed");
             // An int is not a std::exception, so a catch for that type alone would let this one
             // escape.
             if (!request.segments.empty() && request.segments[0] == "other")
                 throw 42;
             co_return co_await api::handle(engine, request);
         });
    load("rules:\n  - MATCH,DIRECT\n");
    // With a single place, each request can be served only once the previous failure has released
    // it. Repeating /std at the end shows that the server also survives the exception of foreign
    // type.
    for (const char* path : {"/std", "/other", "/std"}) {
        const auto reply =
            exchange(port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 500 Internal Server Error") << path;
    }
    const auto after = exchange(port(), "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(after), "HTTP/1.1 200 OK");
}

TEST_F(SessionTest, MalformedRequestsAreAnsweredAndTheServerGoesOn)
{
    open();
    // Group G exists so that the request with an empty object fails for its missing name and not
    // for an unknown group.
    load("proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT]}\n"
         "rules:\n  - MATCH,DIRECT\n");
    struct Case
    {
        const char* name;
        std::string request;
        std::string status;
    };
    // Counts the body itself, so these requests are valid HTTP and can be refused only for what
    // they ask. The cases that break HTTP are written out by hand.
    const auto with = [](const std::string& method, const std::string& path,
                         const std::string& body) {
        return method + " " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // In the last case the two-byte body fits the first length but not the second. The server must
    // refuse such a request instead of choosing one of them.
    const Case cases[] = {
        {"path is not a text", with("PUT", "/configs", R"({"path":null})"), "400 Bad Request"},
        {"path is a number", with("PUT", "/configs", R"({"path":7})"), "400 Bad Request"},
        {"no member name", with("PUT", "/proxies/G", "{}"), "400 Bad Request"},
        {"two Host lines", "GET /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
         "400 Bad Request"},
        {"text after a bracketed Host", "GET /configs HTTP/1.1\r\nHost: [::1]evil.example\r\n\r\n",
         "400 Bad Request"},
        {"two lengths",
         "PATCH /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
         "Content-Length: 17\r\n\r\n{}",
         "400 Bad Request"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusLine(exchange(port(), c.request)), "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(curl({}, base() + "/version").exitCode, 0);
}

TEST_F(SessionTest, TextsThatAreNotUtf8AreReportedWithReplacementCharacters)
{
    open();
    AcceptingUpstream upstream;
    // The upstream has to exist before this call because the profile names its port. The one rule
    // sends all traffic through it.
    load("proxies:\n  - {name: up, type: http, server: 127.0.0.1, port: " +
         std::to_string(upstream.port()) + "}\nrules:\n  - MATCH,up\n");
    LogStream logs(port());
    // A line of our own shows that the stream is subscribed.
    bool subscribed = false;
    // A change made before the server has handled the /logs request may not reach the stream, so
    // it is repeated. Each try waits 5 rounds, about 1 s, for at most some 20 s.
    for (int i = 0; i < 20 && !subscribed; ++i) {
        m_engine.changeConfigs({{"mode", "rule"}});
        subscribed = logs.waitFor("settings changed", 5);
    }
    ASSERT_TRUE(subscribed);

    // A client names a host in bytes that are not UTF-8.
    asio::io_context context;
    asio::ip::tcp::socket client(context);
    client.connect({asio::ip::make_address("127.0.0.1"), m_mixed});
    // The bytes 0xFF and 0xFE can't occur anywhere in valid UTF-8. The client socket stays open to
    // the end of the test, so the connection is still listed below.
    asio::write(client, asio::buffer(std::string("CONNECT \xff\xfe.test:443 HTTP/1.1\r\n\r\n")));
    std::string reply;
    asio::read_until(client, asio::dynamic_buffer(reply), "\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 Connection established");

    // EF BF BD is U+FFFD, the replacement character, in UTF-8. Two bad bytes give two of them, and
    // the valid rest of the name is kept.
    const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD.test";
    const auto connections = curl({"-w", "\n%{http_code}"}, base() + "/connections");
    ASSERT_NE(connections.output.find("\n200"), std::string::npos) << connections.output;
    // The status code added by curl is cut off at the last line break, since the parser would
    // reject it after the JSON.
    const auto list =
        Json::parse(connections.output.substr(0, connections.output.rfind('\n')))["connections"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["metadata"]["host"], replaced);
    EXPECT_TRUE(logs.waitFor(replaced)) << logs.text();
}
