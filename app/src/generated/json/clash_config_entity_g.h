/*
 * Declares the conversions between JSON and ClashConfigEntity, which callers must include
 * themselves.
 */
#pragma once

#include <nlohmann/json.hpp>

class ClashConfigEntity;

ClashConfigEntity clashConfigEntityFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json clashConfigEntityToJson(const ClashConfigEntity& entity);
