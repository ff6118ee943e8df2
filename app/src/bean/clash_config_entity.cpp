/*
 * Passes JSON conversion to the generated functions and masks credentials for logging.
 */
#include "bean/clash_config_entity.h"

#include "generated/json/clash_config_entity_g.h"

ClashConfigEntity ClashConfigEntity::fromJson(const nlohmann::ordered_json& json)
{
    return clashConfigEntityFromJson(json);
}

nlohmann::ordered_json ClashConfigEntity::toJson() const
{
    return clashConfigEntityToJson(*this);
}

nlohmann::ordered_json ClashConfigEntity::toLogJson() const
{
    nlohmann::ordered_json json = toJson();
    // A missing key is added as null, and the loop runs zero times.
    for (auto& entry : json["authentication"])
        entry = "***";
    return json;
}
