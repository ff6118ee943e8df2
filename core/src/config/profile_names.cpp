/*
 * Translates the profile's enumerations to their words and back through one constant table per
 * enumeration. The typed functions pick a table and hand it to nameOf or valueOf, so both
 * directions agree on the spelling. Unknown words come back as nullopt for the caller to deal
 * with.
 */
#include "config/profile_names.h"

#include "config/text_util.h"

#include <array>
#include <utility>

namespace clash::config {

namespace {

template <typename Enum, size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value)
{
    for (const auto& [entry, name] : table) {
        if (entry == value)
            return name;
    }
    // A value without a row gives an empty name.
    return {};
}

template <typename Enum, size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& table,
                            std::string_view text)
{
    for (const auto& [entry, name] : table) {
        // Case and outer blanks do not count, so " Url-Test " reads as UrlTest.
        if (equalsIgnoreCase(name, trim(text)))
            return entry;
    }
    return std::nullopt;
}

// The array size must match the rows: one too large adds a row of the first enumerator with an
// empty name, and valueOf would then accept empty text.
constexpr std::array<std::pair<Mode, std::string_view>, 3> kModes{{
    {Mode::Rule, "rule"},
    {Mode::Global, "global"},
    {Mode::Direct, "direct"},
}};

// relay is recognised here although kRunnableGroupTypes does not list it.
constexpr std::array<std::pair<GroupType, std::string_view>, 5> kGroupTypes{{
    {GroupType::Select, "select"},
    {GroupType::UrlTest, "url-test"},
    {GroupType::Fallback, "fallback"},
    {GroupType::LoadBalance, "load-balance"},
    {GroupType::Relay, "relay"},
}};

constexpr std::array<std::pair<BalanceStrategy, std::string_view>, 3> kStrategies{{
    {BalanceStrategy::ConsistentHashing, "consistent-hashing"},
    {BalanceStrategy::RoundRobin, "round-robin"},
    {BalanceStrategy::StickySessions, "sticky-sessions"},
}};

} // namespace

bool isBuiltInName(std::string_view name)
{
    // The comparison is exact, so "direct" is not a reserved name.
    return name == kDirect || name == kReject || name == kGlobal;
}

std::string_view modeName(Mode mode)
{
    return nameOf(kModes, mode);
}

std::optional<Mode> parseMode(std::string_view text)
{
    return valueOf(kModes, text);
}

std::string_view groupTypeName(GroupType type)
{
    return nameOf(kGroupTypes, type);
}

std::optional<GroupType> parseGroupType(std::string_view text)
{
    return valueOf(kGroupTypes, text);
}

std::string_view strategyName(BalanceStrategy strategy)
{
    return nameOf(kStrategies, strategy);
}

std::optional<BalanceStrategy> parseStrategy(std::string_view text)
{
    return valueOf(kStrategies, text);
}

} // namespace clash::config
