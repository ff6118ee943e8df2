/*
 * Converts a Subscribe to and from JSON; callers must include its full definition.
 */
#pragma once

#include <nlohmann/json.hpp>

class Subscribe;

Subscribe subscribeFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json subscribeToJson(const Subscribe& entity);
