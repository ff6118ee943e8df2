/*
 * Maps the core's configuration between JSON and ClashConfigEntity, one key to one member. Reading
 * is lenient: a missing key or a value that does not convert leaves its member empty, and the
 * other members are still read. Writing puts out each key, with null for an empty member. The keys
 * stand in both functions and must stay the same in both.
 */
#include "generated/json/clash_config_entity_g.h"

#include "bean/clash_config_entity.h"
#include "generated/json/base/json_convert_content.h"
#include "generated/json/base/json_field.h"
#include "generated/json/json_value.h"

using nlohmann::ordered_json;

ClashConfigEntity clashConfigEntityFromJson(const ordered_json& json)
{
    const JsonConvert& convert = jsonConvert();
    ClashConfigEntity entity;
    // The string "7890" and the real 7890.0 both read as 7890, since the converter falls back to
    // the text form.
    entity.port = convert.convert<qint64>(jsonValueAt(json, "port"));
    entity.socksPort = convert.convert<qint64>(jsonValueAt(json, "socks-port"));
    entity.redirPort = convert.convert<qint64>(jsonValueAt(json, "redir-port"));
    entity.tproxyPort = convert.convert<qint64>(jsonValueAt(json, "tproxy-port"));
    entity.mixedPort = convert.convert<qint64>(jsonValueAt(json, "mixed-port"));
    // Elements stay raw JSON. A missing key leaves the member empty, but a value that is not a
    // list, or a list with a null in it, gives a list without elements.
    entity.authentication =
        convert.convertListNotNull<ordered_json>(jsonValueAt(json, "authentication"));
    entity.allowLan = convert.convert<bool>(jsonValueAt(json, "allow-lan"));
    entity.bindAddress = convert.convert<QString>(jsonValueAt(json, "bind-address"));
    entity.mode = convert.convert<QString>(jsonValueAt(json, "mode"));
    entity.logLevel = convert.convert<QString>(jsonValueAt(json, "log-level"));
    entity.ipv6 = convert.convert<bool>(jsonValueAt(json, "ipv6"));
    return entity;
}

ordered_json clashConfigEntityToJson(const ClashConfigEntity& entity)
{
    using json_field::write;
    ordered_json json = ordered_json::object();
    json["port"] = write(entity.port);
    json["socks-port"] = write(entity.socksPort);
    json["redir-port"] = write(entity.redirPort);
    json["tproxy-port"] = write(entity.tproxyPort);
    json["mixed-port"] = write(entity.mixedPort);
    // Lists have no write overload. An empty list is written as [] and an empty member as null, so
    // the two stay apart.
    json["authentication"] =
        entity.authentication ? ordered_json(*entity.authentication) : ordered_json();
    json["allow-lan"] = write(entity.allowLan);
    json["bind-address"] = write(entity.bindAddress);
    json["mode"] = write(entity.mode);
    json["log-level"] = write(entity.logLevel);
    json["ipv6"] = write(entity.ipv6);
    return json;
}
