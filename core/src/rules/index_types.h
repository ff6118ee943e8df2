#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace clash::rules {

// Every index answers with the lowest rule index that matches, or this.
inline constexpr uint32_t kNoRule = UINT32_MAX;

// Lets the maps be searched with a string_view without building a string.
struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// Keeps the lowest index stored under `key`: earlier rules win.
template <typename Map, typename Key> void keepLowest(Map& map, Key&& key, uint32_t index)
{
    auto [it, inserted] = map.try_emplace(std::forward<Key>(key), index);
    if (!inserted && index < it->second)
        it->second = index;
}

} // namespace clash::rules
