/*
 * Bump allocation over a list of blocks: each copy is cut from the front of the newest block, and
 * a block too small for the next request is left behind with its tail unused.
 */
#include "config/text_arena.h"

#include <algorithm>

namespace clash::config {

std::string_view TextArena::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (text.size() > m_left) {
        // A text larger than a block gets one of its own size.
        const size_t size = std::max(kBlockSize, text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_next = m_blocks.back().get();
        m_left = size;
    }
    char* const kept = m_next;
    std::copy(text.begin(), text.end(), kept);
    m_next += text.size();
    m_left -= text.size();
    return {kept, text.size()};
}

void TextArena::reserve(size_t bytes)
{
    // Covers reserve(0) too, so Document::reserve may pass no text bytes without causing an
    // allocation.
    if (bytes <= m_left)
        return;
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    m_next = m_blocks.back().get();
    m_left = bytes;
}

} // namespace clash::config
