/*
 * Forwards both JSON conversions to the generated planFromJson and planToJson functions.
 */
#include "bean/sub_plan.h"

#include "generated/json/sub_plan_g.h"

Plan Plan::fromJson(const nlohmann::ordered_json& json)
{
    return planFromJson(json);
}

nlohmann::ordered_json Plan::toJson() const
{
    return planToJson(*this);
}
