#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace clash::proto::vmess {

// SHAKE128 (FIPS 202) absorbing a nonce once and then squeezed two bytes at
// a time for as long as the stream lives: the length mask of chunk masking.
// OpenSSL 3.0 can only squeeze once, hence this small sponge.
class Shake128
{
public:
    explicit Shake128(std::span<const uint8_t> seed);

    uint16_t next16();

private:
    void squeezeBlock();

    static constexpr size_t kRate = 168;
    std::array<uint64_t, 25> m_state{};
    std::array<uint8_t, kRate> m_block{};
    size_t m_offset = kRate;
};

} // namespace clash::proto::vmess
