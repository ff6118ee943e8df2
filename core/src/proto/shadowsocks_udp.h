#pragma once

#include "proto/shadowsocks_cipher.h"
#include "proto/shadowsocks_stream_cipher.h"
#include "proto/target_address.h"

#include <optional>
#include <string>
#include <variant>

namespace clash::proto::shadowsocks {

using AnyCipher = std::variant<CipherSpec, StreamCipherSpec>;

// A UDP datagram between client and server, each on its own:
//   AEAD:   +------+-----------------------------------------+-----+
//           | SALT | sealed(ATYP DST.ADDR DST.PORT payload)  | TAG |
//           +------+-----------------------------------------+-----+
//           the subkey from SALT as for TCP, the nonce zero;
//   stream: +------+-----------------------------------------+
//           |  IV  | encrypted(ATYP DST.ADDR DST.PORT payload)|
//           +------+-----------------------------------------+
// Towards the client the address is where the datagram came from.
class PacketCodec
{
public:
    PacketCodec(const AnyCipher& cipher, std::string masterKey);

    // Bytes a datagram grows by besides its address.
    size_t overhead() const;
    // Seals a datagram for `to` into out, which holds space bytes; the
    // size written, or nothing when it does not fit or cannot be addressed.
    std::optional<size_t> seal(const TargetAddress& to, const uint8_t* payload, size_t size,
                               uint8_t* out, size_t space) const;

    struct Opened
    {
        TargetAddress source;
        size_t payloadOffset = 0;
        size_t payloadSize = 0;
    };
    // Opens a datagram in place; nothing for a forged, cut or garbled one.
    std::optional<Opened> open(uint8_t* data, size_t size) const;

private:
    AnyCipher m_cipher;
    std::string m_key;
};

} // namespace clash::proto::shadowsocks
