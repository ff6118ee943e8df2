#include "bean/user_info.h"

#include "generated/json/user_info_g.h"

UserInfo UserInfo::fromJson(const nlohmann::ordered_json& json)
{
    return userInfoFromJson(json);
}

nlohmann::ordered_json UserInfo::toJson() const
{
    return userInfoToJson(*this);
}

QString UserInfo::toString() const
{
    // Replacing bad UTF-8 keeps a log line from ever throwing.
    return QString::fromStdString(
        toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
