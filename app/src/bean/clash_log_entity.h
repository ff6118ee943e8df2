#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// One log line of the core: its level and its text.
class ClashLogEntity
{
public:
    static constexpr std::string_view jsonTypeName = "ClashLogEntity";

    std::optional<QString> type;
    std::optional<QString> payload;

    // Never fails: unconvertible values (and a non-object) leave members empty.
    static ClashLogEntity fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};
