/*
 * Maps a log message, a type and a payload, between JSON and ClashLogEntity. Reading does not
 * throw on a wrong type, and writing gives null for an empty member.
 */
#include "generated/json/clash_log_entity_g.h"

#include "bean/clash_log_entity.h"
#include "generated/json/base/json_convert_content.h"
#include "generated/json/base/json_field.h"
#include "generated/json/json_value.h"

using nlohmann::ordered_json;

ClashLogEntity clashLogEntityFromJson(const ordered_json& json)
{
    const JsonConvert& convert = jsonConvert();
    ClashLogEntity entity;
    entity.type = convert.convert<QString>(jsonValueAt(json, "type"));
    // A payload that is not a string is kept in its text form, so the number 5 becomes "5".
    entity.payload = convert.convert<QString>(jsonValueAt(json, "payload"));
    return entity;
}

ordered_json clashLogEntityToJson(const ClashLogEntity& entity)
{
    using json_field::write;
    ordered_json json = ordered_json::object();
    json["type"] = write(entity.type);
    json["payload"] = write(entity.payload);
    return json;
}
