/*
 * Reads a Plan strictly from a JSON object and writes it back under the same keys. A missing key
 * or null leaves the member empty, but one value of the wrong type throws JsonTypeError, and the
 * caller gets no Plan at all. A key changed in one function must be changed in the other, or a
 * written plan loses that member when read back.
 */
#include "generated/json/sub_plan_g.h"

#include "bean/sub_plan.h"
#include "generated/json/base/json_field.h"

using namespace json_field;

Plan planFromJson(const nlohmann::ordered_json& json)
{
    // Has to come first: the read functions find no keys in a list or a string, and would return a
    // Plan with nothing in it instead of an error.
    requireObject(json, "Plan");
    Plan entity;
    entity.capacityLimit = readInt(json, "capacity_limit");
    entity.content = readString(json, "content");
    entity.createdAt = readInt(json, "created_at");
    entity.groupId = readInt(json, "group_id");
    // Prices must be JSON integers: 1000 is read, while 10.5 and the string "1000" throw.
    entity.halfYearPrice = readInt(json, "half_year_price");
    entity.id = readInt(json, "id");
    entity.monthPrice = readInt(json, "month_price");
    entity.name = readString(json, "name");
    entity.onetimePrice = readInt(json, "onetime_price");
    entity.quarterPrice = readInt(json, "quarter_price");
    entity.renew = readInt(json, "renew");
    entity.resetPrice = readInt(json, "reset_price");
    entity.resetTrafficMethod = readInt(json, "reset_traffic_method");
    // Read as an integer, so a JSON true is refused with the message "show" expects integer, got
    // boolean.
    entity.show = readInt(json, "show");
    entity.sort = readInt(json, "sort");
    entity.speedLimit = readInt(json, "speed_limit");
    entity.threeYearPrice = readInt(json, "three_year_price");
    entity.transferEnable = readInt(json, "transfer_enable");
    entity.twoYearPrice = readInt(json, "two_year_price");
    entity.updatedAt = readInt(json, "updated_at");
    entity.yearPrice = readInt(json, "year_price");
    return entity;
}

nlohmann::ordered_json planToJson(const Plan& entity)
{
    // ordered_json keeps the order of insertion, so the assignments below fix the order of the
    // keys in the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["capacity_limit"] = write(entity.capacityLimit);
    json["content"] = write(entity.content);
    json["created_at"] = write(entity.createdAt);
    json["group_id"] = write(entity.groupId);
    json["half_year_price"] = write(entity.halfYearPrice);
    json["id"] = write(entity.id);
    // A price of zero is written as 0 and an empty one as null, so the two stay distinct when read
    // back.
    json["month_price"] = write(entity.monthPrice);
    json["name"] = write(entity.name);
    json["onetime_price"] = write(entity.onetimePrice);
    json["quarter_price"] = write(entity.quarterPrice);
    json["renew"] = write(entity.renew);
    json["reset_price"] = write(entity.resetPrice);
    json["reset_traffic_method"] = write(entity.resetTrafficMethod);
    json["show"] = write(entity.show);
    json["sort"] = write(entity.sort);
    json["speed_limit"] = write(entity.speedLimit);
    json["three_year_price"] = write(entity.threeYearPrice);
    json["transfer_enable"] = write(entity.transferEnable);
    json["two_year_price"] = write(entity.twoYearPrice);
    json["updated_at"] = write(entity.updatedAt);
    json["year_price"] = write(entity.yearPrice);
    return json;
}
