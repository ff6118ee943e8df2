/*
 * Declares the conversions between JSON and ClashLogEntity, which callers must include themselves.
 */
#pragma once

#include <nlohmann/json.hpp>

class ClashLogEntity;

ClashLogEntity clashLogEntityFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json clashLogEntityToJson(const ClashLogEntity& entity);
