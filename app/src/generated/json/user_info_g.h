/*
 * Converts a UserInfo to and from JSON; callers must include its full definition.
 */
#pragma once

#include <nlohmann/json.hpp>

class UserInfo;

UserInfo userInfoFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json userInfoToJson(const UserInfo& entity);
