/*
 * Maps a UserInfo to and from a JSON object, naming each key once in either function, so a renamed
 * or added member has to be changed in both or its value is lost on a round trip.
 */
#include "generated/json/user_info_g.h"

#include "bean/user_info.h"
#include "generated/json/base/json_field.h"

using namespace json_field;

UserInfo userInfoFromJson(const nlohmann::ordered_json& json)
{
    // Comes before the reads so that they work on a value that has already passed this check.
    requireObject(json, "UserInfo");
    UserInfo entity;
    entity.email = readString(json, "email");
    entity.transferEnable = readInt(json, "transfer_enable");
    entity.createdAt = readInt(json, "created_at");
    entity.expiredAt = readInt(json, "expired_at");
    entity.commissionBalance = readInt(json, "commission_balance");
    entity.planId = readInt(json, "plan_id");
    entity.uuid = readString(json, "uuid");
    entity.avatarUrl = readString(json, "avatar_url");
    entity.lastLoginAt = readInt(json, "last_login_at");
    return entity;
}

nlohmann::ordered_json userInfoToJson(const UserInfo& entity)
{
    // Keys are kept in the order they are assigned, so email leads the output and last_login_at
    // ends it.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["email"] = write(entity.email);
    json["transfer_enable"] = write(entity.transferEnable);
    json["created_at"] = write(entity.createdAt);
    json["expired_at"] = write(entity.expiredAt);
    json["commission_balance"] = write(entity.commissionBalance);
    json["plan_id"] = write(entity.planId);
    json["uuid"] = write(entity.uuid);
    json["avatar_url"] = write(entity.avatarUrl);
    json["last_login_at"] = write(entity.lastLoginAt);
    return json;
}
