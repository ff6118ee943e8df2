/*
 * Builds Shadowsocks nodes from profile entries and opens their connections. makeShadowsocksNode
 * checks the entry and picks the cipher; the constructor turns the password into the key that TCP
 * and UDP share. dial stacks its layers from the bottom up: the server stream with its plugin, the
 * cipher over it, and the target header as the first plaintext. openUdp leaves the plugin out and
 * gives a connected socket and a packet codec to ShadowsocksPackets.
 */
#include "outbound/shadowsocks_node.h"

#include "config/yaml_fields.h"
#include "outbound/leading_request_stream.h"
#include "outbound/shadowsocks_cipher_stream.h"
#include "outbound/shadowsocks_packets.h"
#include "outbound/shadowsocks_stream.h"
#include "proto/shadowsocks_chunk.h"

namespace clash::outbound {

using namespace proto::shadowsocks;

namespace {

// The text of a scalar field, or empty when absent; false when it is not text.
bool readText(const config::yaml::Value* map, std::string_view key, std::string& out)
{
    const config::yaml::Value* value = config::yaml::field(map, key);
    // Absent counts as success with out untouched, so cipherNamed can report a missing cipher
    // apart from one of the wrong shape.
    if (config::yaml::isAbsent(value))
        return true;
    if (!value->isScalar())
        return false;
    out = std::string(value->scalar);
    return true;
}

size_t keySize(const AnyCipher& cipher)
{
    if (const auto* aead = std::get_if<CipherSpec>(&cipher))
        return aead->keySize;
    // std::get throws if the cipher holds anything but these two kinds, so a new kind needs its
    // own branch here.
    return std::get<StreamCipherSpec>(cipher).keySize;
}

Result<AnyCipher> cipherNamed(const std::string& name)
{
    if (name.empty())
        return Result<AnyCipher>::failure("missing 'cipher'");
    // AEAD ciphers are looked up first, so a name known to both lookups would get the AEAD one.
    if (const auto aead = findCipher(name))
        return AnyCipher(*aead);
    if (const auto stream = findStreamCipher(name))
        return AnyCipher(*stream);
    const std::string reason = refusedCipherReason(name);
    return Result<AnyCipher>::failure(
        "cipher '" + name + "' is not supported" + (reason.empty() ? "" : ": " + reason) +
        " (supported: " + supportedCipherNames() + ", " + supportedStreamCipherNames() + ")");
}

} // namespace

// The key is derived from m_server.password because the server parameter has been moved from by
// then. This relies on m_server being declared before m_key in the class, since members are
// initialized in declaration order.
ShadowsocksNode::ShadowsocksNode(std::string name, ServerOptions server, const AnyCipher& cipher,
                                 ShadowsocksPlugin plugin, bool udp)
    : Outbound(std::move(name)), m_server(std::move(server)), m_cipher(cipher),
      m_plugin(std::move(plugin)), m_key(passwordToKey(m_server.password, keySize(cipher))),
      m_udp(udp)
{}

net::awaitable<DialResult> ShadowsocksNode::dial(const proto::TargetAddress& destination,
                                                 Chain& chain)
{
    chain.push_back(name());
    // Encoded before connecting, so a host name that is too long fails without opening a
    // connection.
    auto header = encodeTargetHeader(destination);
    if (!header)
        co_return DialResult::failure("ss: cannot address '" + destination.host.substr(0, 64) +
                                      "' (host names are limited to 255 bytes)");
    auto stream = co_await openPluginStream(m_server, m_plugin);
    if (!stream)
        co_return stream;
    if (const auto* aead = std::get_if<CipherSpec>(&m_cipher))
        co_return StreamPtr(std::make_unique<ShadowsocksStream>(std::move(stream.value()), *aead,
                                                                m_key, std::move(*header)));
    // Stream ciphers: the header is the first plaintext of the one stream.
    auto cipher = std::make_unique<ShadowsocksCipherStream>(
        std::move(stream.value()), std::get<StreamCipherSpec>(m_cipher), m_key);
    // The header layer sits outside the cipher stream, so the header passes through encryption
    // like payload does.
    co_return StreamPtr(
        std::make_unique<LeadingRequestStream>(std::move(cipher), std::move(*header)));
}

// The destination goes unused because each datagram is sealed with its own address when sent, so
// one flow can serve many targets.
net::awaitable<UdpResult> ShadowsocksNode::openUdp(const proto::TargetAddress&, Chain& chain)
{
    chain.push_back(name());
    if (!m_udp)
        co_return udpDisabled();
    auto socket = co_await net::UdpSocket::connect(m_server.server, m_server.port);
    if (!socket)
        co_return UdpResult::failure(socket.error());
    co_return PacketConnPtr(std::make_unique<ShadowsocksPackets>(std::move(socket.value()),
                                                                 PacketCodec(m_cipher, m_key)));
}

Result<std::unique_ptr<Outbound>> makeShadowsocksNode(const config::ProxyConfig& proxy)
{
    using Made = Result<std::unique_ptr<Outbound>>;
    const auto fail = [&](const std::string& why) {
        return Made::failure("proxy '" + proxy.name + "': " + why);
    };
    auto server = readServerOptions(proxy);
    // This error already carries the proxy's name; passing it through fail would name the proxy
    // twice.
    if (!server)
        return Made::failure(server.error());
    server.value().tls = false; // the cipher is the protection; TLS comes only with a plugin
    std::string cipherName;
    if (!readText(proxy.optionsMap(), "cipher", cipherName))
        return fail("invalid value for 'cipher'");
    auto cipher = cipherNamed(cipherName);
    if (!cipher)
        return fail(cipher.error());
    // readServerOptions accepts an entry without a password, but here the key is derived from it,
    // so the check is made before the node is built.
    if (server.value().password.empty())
        return fail("missing 'password'");
    auto plugin = readShadowsocksPlugin(proxy);
    if (!plugin)
        return fail(plugin.error());
    return std::unique_ptr<Outbound>(
        std::make_unique<ShadowsocksNode>(proxy.name, std::move(server.value()), cipher.value(),
                                          std::move(plugin.value()), proxy.udp));
}

} // namespace clash::outbound
