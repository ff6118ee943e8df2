/*
 * Passes the JSON conversions to the generated functions and picks the plan's name out of the raw
 * plan JSON, answering undefined when there is none.
 */
#include "bean/subscribe.h"

#include "generated/json/subscribe_g.h"

Subscribe Subscribe::fromJson(const nlohmann::ordered_json& json)
{
    return subscribeFromJson(json);
}

nlohmann::ordered_json Subscribe::toJson() const
{
    return subscribeToJson(*this);
}

QVariant Subscribe::planName() const
{
    if (!plan || !plan->is_object())
        return {};
    const auto name = plan->find("name");
    if (name == plan->end() || !name->is_string())
        return {};
    return QString::fromStdString(name->get<std::string>());
}
