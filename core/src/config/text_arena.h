#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace clash::config {

// Texts copied into blocks that never move: the views it hands out stay
// valid for the arena's life, also when the arena itself is moved. A large
// profile's hundreds of thousands of short texts then cost a few hundred
// allocations instead of one each.
class TextArena
{
public:
    // A copy of `text` inside the arena; an empty view for an empty text.
    std::string_view keep(std::string_view text);
    // Room for `bytes` more in the current block, or a new block of just
    // that size: a small arena then costs what it holds, not a whole block.
    void reserve(size_t bytes);

private:
    static constexpr size_t kBlockSize = 64 * 1024;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    size_t m_left = 0;
};

} // namespace clash::config
