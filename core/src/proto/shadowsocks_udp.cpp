/*
 * Seals and opens single UDP datagrams, with an AEAD or a stream cipher chosen at run time by the
 * type held in the variant. Both directions take the salt or IV from the front of the datagram and
 * build a fresh cipher object from it, so no state passes from one datagram to the next and the
 * methods can be const. Encryption and decryption run in place, right behind that prefix.
 */
#include "proto/shadowsocks_udp.h"

#include "proto/socks_address.h"

#include <cstring>
#include <openssl/rand.h>

namespace clash::proto::shadowsocks {
namespace {

size_t prefixSize(const AnyCipher& cipher)
{
    if (const auto* aead = std::get_if<CipherSpec>(&cipher))
        return aead->saltSize();
    return std::get<StreamCipherSpec>(cipher).ivSize;
}

} // namespace

PacketCodec::PacketCodec(const AnyCipher& cipher, std::string masterKey)
    : m_cipher(cipher), m_key(std::move(masterKey))
{}

size_t PacketCodec::overhead() const
{
    return prefixSize(m_cipher) + (std::holds_alternative<CipherSpec>(m_cipher) ? kTagSize : 0);
}

std::optional<size_t> PacketCodec::seal(const TargetAddress& to, const uint8_t* payload,
                                        size_t size, uint8_t* out, size_t space) const
{
    std::string address;
    // The address is built first because its length, 7 bytes for IPv4, enters the size check. The
    // check also leaves room for the tag behind the ciphertext.
    if (!appendSocksAddress(address, to) || overhead() + address.size() + size > space)
        return std::nullopt;
    const size_t prefix = prefixSize(m_cipher);
    // A new random salt gives each AEAD datagram its own subkey, which it needs because the nonce
    // is zero each time.
    if (RAND_bytes(out, static_cast<int>(prefix)) != 1)
        return std::nullopt;
    uint8_t* body = out + prefix;
    std::memcpy(body, address.data(), address.size());
    std::memcpy(body + address.size(), payload, size);
    const size_t plain = address.size() + size;
    const std::string_view salt(reinterpret_cast<const char*>(out), prefix);
    if (const auto* aead = std::get_if<CipherSpec>(&m_cipher)) {
        AeadCipher cipher(*aead, deriveSubkey(m_key, salt), true);
        if (!cipher.seal(body, plain, body))
            return std::nullopt;
        return prefix + plain + kTagSize;
    }
    StreamCipher cipher(std::get<StreamCipherSpec>(m_cipher), m_key, salt, true);
    if (!cipher.apply(body, plain, body))
        return std::nullopt;
    return prefix + plain;
}

std::optional<PacketCodec::Opened> PacketCodec::open(uint8_t* data, size_t size) const
{
    // Keeps size - prefix and the later tag subtraction from wrapping below zero.
    if (size < overhead())
        return std::nullopt;
    const size_t prefix = prefixSize(m_cipher);
    const std::string_view salt(reinterpret_cast<const char*>(data), prefix);
    uint8_t* body = data + prefix;
    size_t plain = size - prefix;
    if (const auto* aead = std::get_if<CipherSpec>(&m_cipher)) {
        AeadCipher cipher(*aead, deriveSubkey(m_key, salt), false);
        if (!cipher.open(body, plain, body))
            return std::nullopt;
        plain -= kTagSize;
    } else {
        StreamCipher cipher(std::get<StreamCipherSpec>(m_cipher), m_key, salt, false);
        if (!cipher.apply(body, plain, body))
            return std::nullopt;
    }
    const auto address =
        parseSocksAddress(std::string_view(reinterpret_cast<const char*>(body), plain));
    // Incomplete counts as failure here as well, since no more bytes will follow for a datagram.
    if (address.status != ParseStatus::Complete)
        return std::nullopt;
    // The offset counts from data, not from body: a 16-byte IV and a 7-byte IPv4 address put the
    // payload at 23.
    return Opened{address.address, prefix + address.consumed, plain - address.consumed};
}

} // namespace clash::proto::shadowsocks
