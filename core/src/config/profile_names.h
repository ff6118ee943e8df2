#pragma once

#include "config/profile.h"

#include <optional>
#include <string_view>

// The words a profile uses for its enumerations, both ways.
namespace clash::config {

inline constexpr std::string_view kDirect = "DIRECT";
inline constexpr std::string_view kReject = "REJECT";
inline constexpr std::string_view kGlobal = "GLOBAL";

// DIRECT, REJECT and GLOBAL are built into every profile.
bool isBuiltInName(std::string_view name);

std::string_view modeName(Mode mode);                 // "rule", "global", "direct"
std::optional<Mode> parseMode(std::string_view text); // case-insensitive

// The group types the core runs, as error texts list them.
inline constexpr std::string_view kRunnableGroupTypes =
    "select, url-test, fallback or load-balance";

std::string_view groupTypeName(GroupType type); // "select", "url-test", ...
std::optional<GroupType> parseGroupType(std::string_view text);

std::string_view strategyName(BalanceStrategy strategy);
std::optional<BalanceStrategy> parseStrategy(std::string_view text);

} // namespace clash::config
