/*
 * Turns a node's YAML entry into checked server options and opens the stream to that server.
 * readServerOptions stops at the first bad field; openServerStream then dials TCP and adds TLS if
 * asked, and dialServer builds on it by running a protocol's own handshake. Time-outs and refusals
 * come back as failed results with a text, and a stream is handed over only once its stages have
 * passed.
 */
#include "outbound/server_options.h"

#include "config/yaml_fields.h"
#include "net/dial.h"
#include "net/prefixed_stream.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"
#include "net/tls_stream.h"

namespace clash::outbound {
namespace {

namespace yaml = config::yaml;

// An optional field; a node with a field of the wrong shape is refused.
bool readOptional(const yaml::Value* map, const char* key, std::string& out, std::string& error)
{
    const yaml::Value* value = yaml::field(map, key);
    // An absent key leaves out as it was, so a default or the value of an earlier key survives.
    if (yaml::isAbsent(value))
        return true;
    if (!value->isScalar()) {
        error = std::string("invalid value for '") + key + "'";
        return false;
    }
    out = std::string(value->scalar); // credentials as written, blanks and all
    return true;
}

bool readOptional(const yaml::Value* map, const char* key, bool& out, std::string& error)
{
    const auto flag = yaml::readBool(yaml::field(map, key), key, out);
    if (!flag) {
        error = std::string("invalid value for '") + key + "'";
        return false;
    }
    out = flag.value();
    return true;
}

} // namespace

std::optional<std::string> scalarOption(const yaml::Value* map, std::string_view key)
{
    const yaml::Value* value = yaml::field(map, key);
    if (!value || !value->isScalar())
        return std::nullopt;
    return std::string(value->scalar);
}

Result<ServerOptions> readServerOptions(const config::ProxyConfig& proxy)
{
    ServerOptions options;
    options.server = proxy.server;
    options.port = proxy.port;
    const auto fail = [&](const std::string& why) {
        return Result<ServerOptions>::failure("proxy '" + proxy.name + "': " + why);
    };
    if (options.server.empty())
        return fail("missing 'server'");
    if (options.port == 0)
        return fail("missing or invalid 'port'");
    std::string error;
    if (const yaml::Value* map = proxy.optionsMap()) {
        // The chain stops at the first bad field, whose message is then in error. servername is
        // read after sni into the same string, so with sni: a and servername: b the result is b.
        if (!readOptional(map, "username", options.username, error) ||
            !readOptional(map, "password", options.password, error) ||
            !readOptional(map, "tls", options.tls, error) ||
            !readOptional(map, "skip-cert-verify", options.skipCertVerify, error) ||
            !readOptional(map, "sni", options.serverName, error) ||
            !readOptional(map, "servername", options.serverName, error))
            return fail(error);
    }
    // The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and are refused.
    if (options.username.size() > 255 || options.password.size() > 255)
        return fail("username and password are limited to 255 bytes");
    if (options.serverName.empty())
        options.serverName = options.server;
    return options;
}

// options is held by reference across each co_await, so the caller must keep it alive until the
// result is there.
net::awaitable<DialResult> openServerStream(const ServerOptions& options)
{
    auto socket = co_await net::dialTcp(options.server, options.port);
    if (!socket)
        co_return DialResult::failure(socket.error());
    StreamPtr tcp = std::make_unique<net::TcpStream>(std::move(socket.value()));
    if (!options.tls)
        co_return tcp;
    auto tls =
        std::make_unique<net::TlsStream>(std::move(tcp), net::clientTlsContext(options.alpn));
    auto handshake = co_await net::withTimeout(
        tls->handshake(options.serverName, !options.skipCertVerify), net::kConnectTimeout);
    // Failure has two layers: an empty result means the time ran out, an error code inside it
    // means the handshake itself failed.
    if (!handshake)
        co_return DialResult::failure("TLS handshake with " + options.server + " timed out");
    if (*handshake)
        co_return DialResult::failure("TLS handshake with " + options.server + ": " +
                                      handshake->message());
    co_return StreamPtr(std::move(tls));
}

net::awaitable<DialResult> dialServer(const ServerOptions& options, ServerHandshake handshake,
                                      std::string timeoutMessage)
{
    auto stream = co_await openServerStream(options);
    if (!stream)
        co_return stream;
    // The handshake only borrows the stream. Ownership stays here, so a late or failed handshake
    // drops the connection on return.
    auto leftover = co_await net::withTimeout(handshake(*stream.value()), net::kConnectTimeout);
    if (!leftover)
        co_return DialResult::failure(std::move(timeoutMessage));
    if (!leftover->ok())
        co_return DialResult::failure(leftover->error());
    // The server's first payload may arrive in the same read as the end of its handshake. Those
    // bytes are already off the stream, and without the prefix the first reader would miss them.
    co_return net::withPrefix(std::move(stream.value()), std::move(leftover->value()));
}

} // namespace clash::outbound
