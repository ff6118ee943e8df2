/*
 * Runs HttpClient against real listeners on the loopback interface and checks what comes back or
 * which kind of HttpError is thrown. Each request is a coroutine that runTask drives to its end,
 * and failureOf turns an expected error into its kind. The time-out tests give the phase under
 * test a short limit and the connection a generous one, so the reported kind tells which limit ran
 * out. A server handler that returns no reply leaves the request unanswered, which the time-out
 * and cancel tests build on.
 */
#include "http_test_server.h"
#include "net/http_client.h"
#include "self_signed_tls_server.h"
#include "test_env.h"
#include "unaccepted_listener.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using Kind = HttpError::Kind;

// Runs the request and returns the kind it failed with; a success fails the test.
std::optional<Kind> failureOf(QCoro::Task<HttpResponse> task, QString* message = nullptr)
{
    // Only HttpError is turned into a kind; another exception leaves this function. After an
    // unexpected success the empty optional equals no kind, so the caller's comparison fails as
    // well.
    try {
        const HttpResponse response = runTask(std::move(task));
        ADD_FAILURE() << "expected an error, got status " << response.statusCode;
        return std::nullopt;
    } catch (const HttpError& error) {
        if (message)
            *message = error.message();
        return error.kind();
    }
}

HttpTestServer::Reply jsonReply(int status, QByteArray body)
{
    return {status, {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}}, std::move(body)};
}

// Generous limits for the phases a test does not exercise.
constexpr int kRelaxedMs = 20000;

// The three limits come in the order of the phases: connect, send, receive. Other options, such as
// the deadline and the body limit, keep their defaults unless the test sets them afterwards.
HttpClientOptions limits(int connectMs, int sendMs, int receiveMs)
{
    HttpClientOptions options;
    options.connectTimeoutMs = connectMs;
    options.sendTimeoutMs = sendMs;
    options.receiveTimeoutMs = receiveMs;
    return options;
}

} // namespace

TEST(HttpClientTest, GetSendsHeadersAndQueryAndReturnsTheResponse)
{
    HttpTestServer server([](const HttpTestServer::Request&) {
        return jsonReply(200, R"({"b":1,"a":[true,null]})");
    });
    ASSERT_TRUE(server.listen());
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    // The default is spelled "Accept" and the request's header "accept", so the override works
    // only if names are matched without regard to case.
    options.headers = {{"X-CLI", "default-key"}, {"Accept", "text/plain"}};
    HttpClient client(options);

    HttpRequestOptions request;
    request.headers = {{"accept", "application/json"}};
    // These values hold characters that have a meaning in a query: an unescaped & would end the
    // value after "a+b". They must also join the x=1 already in the path, not replace it.
    request.query = {{"skt", "a+b&c=d"}, {"platform", "linux os"}};
    const HttpResponse response = runTask(client.get(QStringLiteral("/api/pro_info?x=1"), request));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.header("x-trace"), "t-1");
    EXPECT_EQ(response.json().dump(), R"({"b":1,"a":[true,null]})");
    EXPECT_EQ(response.url.path(), "/api/pro_info");

    ASSERT_EQ(server.requests().size(), 1);
    const auto& seen = server.requests().front();
    EXPECT_EQ(seen.method, "GET");
    const QUrlQuery query(QUrl(QString::fromLatin1(seen.target)));
    EXPECT_EQ(query.queryItemValue("x"), "1");
    // Full decoding turns escapes such as %26 back into characters, so the comparison doesn't
    // depend on how the client escaped them.
    EXPECT_EQ(query.queryItemValue("skt", QUrl::FullyDecoded), "a+b&c=d");
    EXPECT_EQ(query.queryItemValue("platform", QUrl::FullyDecoded), "linux os");
    EXPECT_EQ(seen.header("X-CLI"), "default-key");
    EXPECT_EQ(seen.header("Accept"), "application/json"); // the request's own header wins
}

TEST(HttpClientTest, JsonBodiesKeepKeyOrderForEveryMethod)
{
    HttpTestServer server([](const HttpTestServer::Request& r) {
        // The echo puts method, content type and body into one string, so a single comparison
        // checks all three. DELETE sends neither type nor body, which leaves just the two
        // separating blanks after its name.
        return HttpTestServer::Reply{
            200, {}, r.method + ' ' + r.header("Content-Type") + ' ' + r.body};
    });
    ASSERT_TRUE(server.listen());
    HttpClient client;
    const QString url = server.baseUrl() + QStringLiteral("/echo");
    // ordered_json keeps insertion order, so zeta stays ahead of alpha; the plain json type sorts
    // its keys and would swap them.
    const nlohmann::ordered_json body = {{"zeta", 1}, {"alpha", "x"}};

    EXPECT_EQ(runTask(client.postJson(url, body)).body,
              R"(POST application/json {"zeta":1,"alpha":"x"})");
    EXPECT_EQ(runTask(client.putJson(url, body)).body,
              R"(PUT application/json {"zeta":1,"alpha":"x"})");
    EXPECT_EQ(runTask(client.post(url, "raw")).body, "POST application/octet-stream raw");
    EXPECT_EQ(runTask(client.deleteResource(url)).body, "DELETE  ");
}

TEST(HttpClientTest, StatusDecidesBetweenResponseAndBadResponse)
{
    struct Case
    {
        int status;
        bool success;
    };
    const Case cases[] = {{200, true},  {201, true},  {204, true},  {299, true}, {400, false},
                          {401, false}, {404, false}, {500, false}, {503, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        HttpTestServer server([&](const HttpTestServer::Request&) {
            // A 204 answer has no body in HTTP, so that case replies with an empty one.
            return jsonReply(c.status, c.status == 204 ? "" : R"({"message":"m"})");
        });
        ASSERT_TRUE(server.listen());
        HttpClient client;
        const QString url = server.baseUrl() + QStringLiteral("/s");
        if (c.success) {
            EXPECT_EQ(runTask(client.get(url)).statusCode, c.status);
            continue;
        }
        try {
            runTask(client.get(url));
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), Kind::BadResponse);
            // The error carries the whole answer, so a caller can still read the server's body and
            // headers. This check must come first, since the lines below dereference the optional.
            ASSERT_TRUE(error.response().has_value());
            EXPECT_EQ(error.response()->statusCode, c.status);
            EXPECT_EQ(error.response()->body, R"({"message":"m"})");
            EXPECT_EQ(error.response()->header("X-Trace"), "t-1");
        }
    }
}

TEST(HttpClientTest, ReceiveTimeoutWhenTheServerNeverAnswers)
{
    HttpTestServer server([](const HttpTestServer::Request&) { return std::nullopt; });
    ASSERT_TRUE(server.listen());
    // A request that went out whole must fail as a receive time-out, with or
    // without a body; stuck in the sending phase it would fail as a send
    // time-out instead.
    HttpClient client(limits(kRelaxedMs, 1500, 400));
    const QString url = server.baseUrl() + QStringLiteral("/slow");
    EXPECT_EQ(failureOf(client.get(url)), Kind::ReceiveTimeout);
    EXPECT_EQ(failureOf(client.post(url, QByteArray(256 * 1024, 'b'))), Kind::ReceiveTimeout);
    // Both requests reached the server, so neither time-out came from a request that failed to
    // arrive.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpClientTest, ReceiveTimeoutRestartsOnEveryPieceOfTheAnswer)
{
    // 16 pieces 150 ms apart take far longer than the 1500 ms limit in
    // total, but no single gap comes near it.
    HttpTestServer server([](const HttpTestServer::Request&) {
        // The last two values are the pause in milliseconds and the bytes per piece. Sixteen
        // single bytes take over two seconds in all, so a limit that ran from the start of the
        // answer would fail at 1500 ms.
        return HttpTestServer::Reply{200, {}, QByteArray(16, 'x'), 150, 1};
    });
    ASSERT_TRUE(server.listen());
    HttpClient client(limits(kRelaxedMs, kRelaxedMs, 1500));
    EXPECT_EQ(runTask(client.get(server.baseUrl() + QStringLiteral("/drip"))).body,
              QByteArray(16, 'x'));
}

TEST(HttpClientTest, SendTimeoutWhenThePeerStopsReading)
{
    UnacceptedListener listener(UnacceptedListener::Mode::NeverReads);
    ASSERT_TRUE(listener.isListening());
    // Sending alone has a short limit. Once the peer's buffers are full the upload stalls, and 500
    // ms later the send limit ends it, long before the 20-second limits of the other phases.
    HttpClient client(limits(kRelaxedMs, 500, kRelaxedMs));
    const QString url = QStringLiteral("http://127.0.0.1:%1/upload").arg(listener.port());
    // Far more than the socket buffers of both ends can hold.
    EXPECT_EQ(failureOf(client.post(url, QByteArray(64 * 1024 * 1024, 'u'))), Kind::SendTimeout);
}

TEST(HttpClientTest, ConnectTimeoutWhenTheHandshakeGoesUnanswered)
{
    UnacceptedListener listener(UnacceptedListener::Mode::BacklogFull);
    ASSERT_TRUE(listener.isListening());
    // Only the connect limit is short, so a handshake without an answer ends after 300 ms as a
    // connect time-out.
    HttpClient client(limits(300, kRelaxedMs, kRelaxedMs));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(listener.port());
    EXPECT_EQ(failureOf(client.get(url)), Kind::ConnectTimeout);
}

TEST(HttpClientTest, CancelAbortsARunningRequest)
{
    HttpTestServer server([](const HttpTestServer::Request&) { return std::nullopt; });
    ASSERT_TRUE(server.listen());
    HttpClient client;
    HttpRequestOptions request;
    // Cancelling from the server's signal ensures that the request is already under way. The
    // lambda holds a copy of the token, so the test also relies on copies sharing one cancelled
    // state.
    QObject::connect(&server, &HttpTestServer::requestReceived, &server,
                     [token = request.cancel] { token.cancel(); });
    EXPECT_EQ(failureOf(client.get(server.baseUrl() + QStringLiteral("/c"), request)),
              Kind::Cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClientTest, AlreadyCancelledTokenSendsNothing)
{
    HttpTestServer server([](const HttpTestServer::Request&) { return jsonReply(200, "{}"); });
    ASSERT_TRUE(server.listen());
    HttpClient client;
    HttpRequestOptions request;
    // The token is cancelled before the request is made. The server would answer 200, so the
    // failure can come only from the token, and the empty request list shows that nothing arrived.
    request.cancel.cancel();
    EXPECT_EQ(failureOf(client.get(server.baseUrl() + QStringLiteral("/c"), request)),
              Kind::Cancelled);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClientTest, RefusedConnectionIsAConnectionErrorWithoutSecretsInItsText)
{
    // Listening on port 0 and closing again yields a port that was free a moment ago, so
    // connecting to it is refused at once instead of timing out.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    HttpClient client(limits(kRelaxedMs, kRelaxedMs, kRelaxedMs));
    QString message;
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/api/pro_info?skt=SeCrEt123&platform=linux").arg(port);
    EXPECT_EQ(failureOf(client.get(url), &message), Kind::ConnectionError);
    // The error text keeps the path, which helps to find the failing call, but leaves out the
    // query, where the secret is.
    EXPECT_FALSE(message.contains(u"SeCrEt123")) << message.toStdString();
    EXPECT_TRUE(message.contains(u"/api/pro_info")) << message.toStdString();
}

TEST(HttpClientTest, UntrustedCertificateIsAConnectionError)
{
    SelfSignedTlsServer server;
    ASSERT_TRUE(server.isListening());
    HttpClient client(limits(kRelaxedMs, kRelaxedMs, kRelaxedMs));
    QString message;
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(server.port());
    // A refused connection has the same kind, so the text must also mention SSL or the certificate
    // to show that the handshake was what failed.
    EXPECT_EQ(failureOf(client.get(url), &message), Kind::ConnectionError);
    EXPECT_TRUE(message.contains(u"SSL", Qt::CaseInsensitive) ||
                message.contains(u"certificate", Qt::CaseInsensitive))
        << message.toStdString();
}

TEST(HttpClientTest, ApplicationProxyIsNeverUsed)
{
    HttpTestServer server([](const HttpTestServer::Request&) { return jsonReply(200, "{}"); });
    ASSERT_TRUE(server.listen());
    // Nothing listens on this port any more, so a request sent through the proxy would fail rather
    // than reach the server by a detour.
    QTcpServer deadProxy;
    ASSERT_TRUE(deadProxy.listen(QHostAddress::LocalHost, 0));
    const quint16 proxyPort = deadProxy.serverPort();
    deadProxy.close();

    // The application proxy is process-wide. It is put back before the result is checked, so that
    // later tests don't inherit the dead one.
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    HttpClient client(limits(kRelaxedMs, kRelaxedMs, kRelaxedMs));
    // HttpError is caught here so that the proxy is restored after a failed request too. The 0
    // returned then is no HTTP status and fails the final check as well.
    const auto outcome = [&]() -> int {
        try {
            return runTask(client.get(server.baseUrl() + QStringLiteral("/direct"))).statusCode;
        } catch (const HttpError& error) {
            ADD_FAILURE() << error.what();
            return 0;
        }
    }();
    QNetworkProxy::setApplicationProxy(previous);
    EXPECT_EQ(outcome, 200);
}

// An answer may not fill the client's memory: a body announced or received
// beyond the limit fails the request as a BadResponse naming the limit.
TEST(HttpClientTest, AnAnswerOverTheSizeLimitFails)
{
    constexpr qint64 kLimit = 64 * 1024;
    // The limit is inclusive: a body of 65536 bytes passes and one of 65537 fails.
    const struct
    {
        const char* name;
        qint64 bodyBytes;
        bool fits;
    } cases[] = {
        {"well under", 1000, true},
        {"exactly the limit", kLimit, true},
        {"one byte over", kLimit + 1, false},
        {"far over", 16 * kLimit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const HttpTestServer::Request&) {
            return HttpTestServer::Reply{200, {}, QByteArray(c.bodyBytes, 'x')};
        });
        ASSERT_TRUE(server.listen());
        HttpClientOptions options = limits(kRelaxedMs, kRelaxedMs, kRelaxedMs);
        options.maxBodyBytes = kLimit;
        HttpClient client(options);
        const QString url = server.baseUrl() + QStringLiteral("/big?token=SeCrEt123");
        if (c.fits) {
            EXPECT_EQ(runTask(client.get(url)).body.size(), c.bodyBytes);
            continue;
        }
        try {
            runTask(client.get(url));
            ADD_FAILURE() << "an answer over the limit was taken";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), Kind::BadResponse);
            // Being too large shares its kind with a bad status. The reported limit and the absent
            // response tell the two apart; a bad status carries its response.
            EXPECT_EQ(error.sizeLimit(), kLimit);
            EXPECT_FALSE(error.response().has_value());
            EXPECT_TRUE(error.message().contains(u"larger than")) << error.what();
            EXPECT_FALSE(error.message().contains(u"SeCrEt123")) << error.what();
        }
    }
}

// The phase limits restart on every byte; the overall deadline does not, so
// a server that trickles its answer still cannot hold the request.
TEST(HttpClientTest, TheDeadlineEndsAnAnswerThatTricklesWithoutStalling)
{
    // 200 pieces 100 ms apart: twenty seconds, but never a gap near 1500 ms.
    HttpTestServer server([](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{200, {}, QByteArray(200, 'x'), 100, 1};
    });
    ASSERT_TRUE(server.listen());
    HttpClientOptions options = limits(kRelaxedMs, kRelaxedMs, 1500);
    // The deadline is longer than the 1500 ms receive limit, yet it is the one that fires: each
    // piece restarts the receive limit after about 100 ms, while the deadline runs on to 2000 ms.
    options.deadlineMs = 2000;
    HttpClient client(options);
    QString message;
    EXPECT_EQ(failureOf(client.get(server.baseUrl() + QStringLiteral("/drip")), &message),
              Kind::ReceiveTimeout);
    // The deadline reports the same kind as a stalled answer, so only the text proves which of the
    // two limits ended the request.
    EXPECT_TRUE(message.startsWith(u"no complete answer within 2000 ms")) << message.toStdString();
}
