/*
 * Runs a Keccak sponge that takes in a seed once and then gives out pseudorandom 16-bit values
 * without end. The constructor absorbs and pads the seed but leaves the last permutation to the
 * first squeezeBlock. next16 reads from the buffered block and refills it when it is used up. The
 * values depend only on the seed and on how many were drawn before, so two users of one seed must
 * draw in step.
 */
#include "proto/vmess_shake.h"

#include <bit>
#include <cstring>

namespace clash::proto::vmess {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr int kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                            15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Keccak-f[1600]: theta, rho and pi, chi, iota over 24 rounds.
void permute(std::array<uint64_t, 25>& st)
{
    for (uint64_t constant : kRoundConstants) {
        uint64_t column[5];
        for (int i = 0; i < 5; ++i)
            column[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            const uint64_t t = column[(i + 4) % 5] ^ std::rotl(column[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5)
                st[j + i] ^= t;
        }
        // The lanes other than 0 form a single cycle, so one carried value is enough to move them
        // in place: lane 1 goes to lane 10 rotated by 1, the old lane 10 to lane 7 rotated by 3,
        // and so on back to lane 1.
        uint64_t carry = st[1];
        for (int i = 0; i < 24; ++i) {
            const int lane = kLanes[i];
            const uint64_t next = st[lane];
            st[lane] = std::rotl(carry, kRotations[i]);
            carry = next;
        }
        for (int j = 0; j < 25; j += 5) {
            // The row is copied first because each new lane needs the old values of its two
            // neighbours.
            uint64_t row[5];
            for (int i = 0; i < 5; ++i)
                row[i] = st[j + i];
            for (int i = 0; i < 5; ++i)
                st[j + i] ^= ~row[(i + 1) % 5] & row[(i + 2) % 5];
        }
        st[0] ^= constant;
    }
}

void xorByte(std::array<uint64_t, 25>& st, size_t index, uint8_t value)
{
    // Lanes are filled from their lowest byte: index 9 lands in lane 1, shifted by 8 bits.
    st[index / 8] ^= static_cast<uint64_t>(value) << (8 * (index % 8));
}

} // namespace

Shake128::Shake128(std::span<const uint8_t> seed)
{
    size_t at = 0;
    for (uint8_t byte : seed) {
        xorByte(m_state, at++, byte);
        // Permuting as soon as a block is full keeps at below kRate, so the padding has room even
        // after a seed of exactly 168 bytes.
        if (at == kRate) {
            permute(m_state);
            at = 0;
        }
    }
    xorByte(m_state, at, 0x1F); // SHAKE domain bits and the first pad bit
    // The closing pad bit belongs in the block's last byte. If at is 167, both XORs meet there and
    // give 0x9F.
    xorByte(m_state, kRate - 1, 0x80);
}

void Shake128::squeezeBlock()
{
    // The first call finishes absorbing the padded seed; later calls move on to the next output
    // block.
    permute(m_state);
    for (size_t i = 0; i < kRate; ++i)
        m_block[i] = static_cast<uint8_t>(m_state[i / 8] >> (8 * (i % 8)));
    m_offset = 0;
}

uint16_t Shake128::next16()
{
    uint8_t bytes[2];
    for (uint8_t& byte : bytes) {
        // m_offset starts at kRate, so the very first draw lands here too.
        if (m_offset == kRate)
            squeezeBlock();
        byte = m_block[m_offset++];
    }
    // The first byte squeezed is the high one: 0x12 then 0x34 gives 0x1234.
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace clash::proto::vmess
