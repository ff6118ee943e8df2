/*
 * Maps a Subscribe to and from a JSON object one member at a time, with the same key strings in
 * both directions so that what one function writes the other can find again.
 */
#include "generated/json/subscribe_g.h"

#include "bean/subscribe.h"
#include "generated/json/base/json_field.h"

using namespace json_field;

Subscribe subscribeFromJson(const nlohmann::ordered_json& json)
{
    requireObject(json, "Subscribe");
    Subscribe entity;
    entity.d = readInt(json, "d");
    entity.u = readInt(json, "u");
    entity.email = readString(json, "email");
    entity.expiredAt = readInt(json, "expired_at");
    // Read with readAny rather than planFromJson, so this function does not itself take the nested
    // value apart.
    entity.plan = readAny(json, "plan");
    entity.planId = readInt(json, "plan_id");
    entity.resetDay = readInt(json, "reset_day");
    entity.subscribeUrl = readString(json, "subscribe_url");
    entity.token = readString(json, "token");
    entity.transferEnable = readInt(json, "transfer_enable");
    entity.uuid = readString(json, "uuid");
    return entity;
}

nlohmann::ordered_json subscribeToJson(const Subscribe& entity)
{
    // ordered_json keeps insertion order, so the assignments below also fix the order of the
    // output: d comes first and uuid last.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["d"] = write(entity.d);
    json["u"] = write(entity.u);
    json["email"] = write(entity.email);
    json["expired_at"] = write(entity.expiredAt);
    json["plan"] = write(entity.plan);
    json["plan_id"] = write(entity.planId);
    json["reset_day"] = write(entity.resetDay);
    json["subscribe_url"] = write(entity.subscribeUrl);
    json["token"] = write(entity.token);
    json["transfer_enable"] = write(entity.transferEnable);
    json["uuid"] = write(entity.uuid);
    return json;
}
