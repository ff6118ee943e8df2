/*
 * Converts a Plan to and from JSON; callers must include Plan's full definition.
 */
#pragma once

#include <nlohmann/json.hpp>

class Plan;

Plan planFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json planToJson(const Plan& entity);
