/*
 * Hands both directions of a log line's JSON conversion to the generated functions.
 */
#include "bean/clash_log_entity.h"

#include "generated/json/clash_log_entity_g.h"

ClashLogEntity ClashLogEntity::fromJson(const nlohmann::ordered_json& json)
{
    return clashLogEntityFromJson(json);
}

nlohmann::ordered_json ClashLogEntity::toJson() const
{
    return clashLogEntityToJson(*this);
}
