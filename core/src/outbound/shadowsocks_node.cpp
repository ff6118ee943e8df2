#include "outbound/shadowsocks_node.h"

#include "outbound/shadowsocks_stream.h"
#include "proto/shadowsocks_chunk.h"

namespace clash::outbound {

using namespace proto::shadowsocks;

namespace {

// The text of a scalar field, or empty when absent; false when it is not text.
bool readText(const YAML::Node& map, const char* key, std::string& out)
{
    if (!map || !map.IsMap())
        return true;
    const YAML::Node value = map[key];
    if (!value || value.IsNull())
        return true;
    if (!value.IsScalar())
        return false;
    out = value.Scalar();
    return true;
}

} // namespace

ShadowsocksNode::ShadowsocksNode(std::string name, ServerOptions server, const CipherSpec& cipher,
                                 bool udp)
    : Outbound(std::move(name)), m_server(std::move(server)), m_cipher(cipher),
      m_key(passwordToKey(m_server.password, cipher.keySize)), m_udp(udp)
{}

net::awaitable<DialResult> ShadowsocksNode::dial(const proto::TargetAddress& destination,
                                                 Chain& chain)
{
    chain.push_back(name());
    auto header = encodeTargetHeader(destination);
    if (!header)
        co_return DialResult::failure("ss: cannot address '" + destination.host.substr(0, 64) +
                                      "' (host names are limited to 255 bytes)");
    auto stream = co_await openServerStream(m_server);
    if (!stream)
        co_return stream;
    co_return StreamPtr(std::make_unique<ShadowsocksStream>(std::move(stream.value()), m_cipher,
                                                            m_key, std::move(*header)));
}

Result<std::unique_ptr<Outbound>> makeShadowsocksNode(const config::ProxyConfig& proxy)
{
    using Made = Result<std::unique_ptr<Outbound>>;
    const auto fail = [&](const std::string& why) {
        return Made::failure("proxy '" + proxy.name + "': " + why);
    };
    auto server = readServerOptions(proxy);
    if (!server)
        return Made::failure(server.error());
    server.value().tls = false; // the AEAD stream is the protection; there is no TLS layer
    std::string cipherName;
    std::string plugin;
    if (!readText(proxy.options, "cipher", cipherName))
        return fail("invalid value for 'cipher'");
    if (!readText(proxy.options, "plugin", plugin))
        return fail("invalid value for 'plugin'");
    if (!plugin.empty())
        return fail("plugin '" + plugin +
                    "' is not supported; remove it or use a node without "
                    "a plugin");
    if (cipherName.empty())
        return fail("missing 'cipher'");
    const auto cipher = findCipher(cipherName);
    if (!cipher)
        return fail("cipher '" + cipherName +
                    "' is not supported (supported: " + supportedCipherNames() + ")");
    if (server.value().password.empty())
        return fail("missing 'password'");
    return std::unique_ptr<Outbound>(std::make_unique<ShadowsocksNode>(
        proxy.name, std::move(server.value()), *cipher, proxy.udp));
}

} // namespace clash::outbound
