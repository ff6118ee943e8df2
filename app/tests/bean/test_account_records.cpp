/*
 * Pins down how the account records UserInfo, Subscribe and Plan pass between JSON and C++, along
 * with the login result types. Most cases go through a RoundTrip function, which reads JSON into a
 * record and writes it out again, so tables of cases can treat the three records alike. The reader
 * is strict about types but lenient about missing, null and unknown keys, and the writer emits a
 * fixed set of keys in a fixed order. Further tests cover the nested plan, which is kept as raw
 * JSON, and what QML sees.
 */
#include "bean/login_result.h"
#include "bean/sub_plan.h"
#include "bean/subscribe.h"
#include "bean/user_info.h"
#include "generated/json/base/json_field.h"

#include <QJSValue>
#include <QQmlEngine>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

// ordered_json iterates in insertion order, so the result shows the order in which the writer
// emitted its keys.
std::vector<std::string> keysOf(const ordered_json& json)
{
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Expected keys in writing order. It is not alphabetical ("transfer_enable" comes second), so a
// writer that sorted its keys would fail. A key added to a record has to be added at the same
// place here.
const std::vector<std::string> kUserInfoKeys = {
    "email", "transfer_enable", "created_at",   "expired_at", "commission_balance", "plan_id",
    "uuid",  "avatar_url",      "last_login_at"};
const std::vector<std::string> kSubscribeKeys = {
    "d",       "u",         "email",         "expired_at", "plan",
    "plan_id", "reset_day", "subscribe_url", "token",      "transfer_enable",
    "uuid"};
// This list happens to be alphabetical, so unlike the other two it cannot tell writing order from
// sorted order.
const std::vector<std::string> kPlanKeys = {"capacity_limit",
                                            "content",
                                            "created_at",
                                            "group_id",
                                            "half_year_price",
                                            "id",
                                            "month_price",
                                            "name",
                                            "onetime_price",
                                            "quarter_price",
                                            "renew",
                                            "reset_price",
                                            "reset_traffic_method",
                                            "show",
                                            "sort",
                                            "speed_limit",
                                            "three_year_price",
                                            "transfer_enable",
                                            "two_year_price",
                                            "updated_at",
                                            "year_price"};

// Reads with a record's reader and writes the record back, so a case can
// name the record by its reader alone.
using RoundTrip = std::function<ordered_json(const ordered_json&)>;
// Reader errors pass through the function unchanged, which lets the type cases expect an exception
// from it.
const RoundTrip kUserInfo = [](const ordered_json& j) { return UserInfo::fromJson(j).toJson(); };
const RoundTrip kSubscribe = [](const ordered_json& j) { return Subscribe::fromJson(j).toJson(); };
const RoundTrip kPlan = [](const ordered_json& j) { return Plan::fromJson(j).toJson(); };

} // namespace

TEST(UserInfoTest, MissingAvatarIsEmptyAndWrittenAsNull)
{
    const auto info = UserInfo::fromJson(ordered_json::parse(
        R"({"email":"a@example.com","transfer_enable":1073741824,"last_login_at":1700000000})"));
    EXPECT_FALSE(info.avatarUrl.has_value());
    EXPECT_EQ(info.email, QStringLiteral("a@example.com"));
    EXPECT_EQ(info.transferEnable, 1073741824);

    // The input had three keys, but all nine are written; those without a value become null
    // instead of being left out.
    const ordered_json written = info.toJson();
    EXPECT_EQ(keysOf(written), kUserInfoKeys);
    EXPECT_TRUE(written.at("avatar_url").is_null());
    EXPECT_EQ(written.at("last_login_at"), 1700000000);
}

TEST(UserInfoTest, ToStringIsCompactJsonInTableOrder)
{
    UserInfo info;
    info.email = QStringLiteral("用户@example.com");
    info.planId = 3;
    EXPECT_EQ(info.toString(),
              QStringLiteral(R"({"email":"用户@example.com","transfer_enable":null,)"
                             R"("created_at":null,"expired_at":null,"commission_balance":null,)"
                             R"("plan_id":3,"uuid":null,"avatar_url":null,"last_login_at":null})"));
}

// Default-constructed records have no values, so this shows that the key set does not depend on
// the content.
TEST(AccountRecordsTest, WritersEmitEveryKeyInTableOrder)
{
    EXPECT_EQ(keysOf(UserInfo().toJson()), kUserInfoKeys);
    EXPECT_EQ(keysOf(Subscribe().toJson()), kSubscribeKeys);
    EXPECT_EQ(keysOf(Plan().toJson()), kPlanKeys);
    for (const auto& value : Plan().toJson())
        EXPECT_TRUE(value.is_null());
}

// One JSON document for one record's reader; fails means that the reader must throw JsonTypeError.
struct TypeCase
{
    const char* name;
    RoundTrip read;
    const char* json;
    bool fails;
};

class AccountTypeTest : public ::testing::TestWithParam<TypeCase>
{};

TEST_P(AccountTypeTest, ReadsOnlyValuesOfTheRowType)
{
    const TypeCase& c = GetParam();
    // Parsed ahead of the checks, so a typing mistake in a case's JSON ends the test with a parse
    // error and cannot pass for the expected JsonTypeError.
    const ordered_json input = ordered_json::parse(c.json);
    if (c.fails)
        EXPECT_THROW(c.read(input), JsonTypeError);
    else
        EXPECT_NO_THROW(c.read(input));
}

// Nothing is coerced: the text "1073741824" is no integer, nor is 2.0, although it is whole, and a
// bool does not pass as 0 or 1. The integer limit is exact: 9223372036854775807 is read, one more
// is refused. Null inside an object counts as no value, but a null or list as the whole document
// is an error. "plan" takes text and lists as well, since it is not read as a record.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountTypeTest,
    ::testing::Values(TypeCase{"IntegerAsString", kSubscribe, R"({"transfer_enable":"1073741824"})",
                               true},
                      TypeCase{"Integer", kSubscribe, R"({"transfer_enable":1073741824})", false},
                      TypeCase{"NegativeInteger", kSubscribe, R"({"d":-5})", false},
                      TypeCase{"Fraction", kUserInfo, R"({"created_at":1.5})", true},
                      TypeCase{"WholeReal", kUserInfo, R"({"created_at":2.0})", true},
                      TypeCase{"BoolForInteger", kPlan, R"({"show":true})", true},
                      TypeCase{"BeyondInt64", kPlan, R"({"id":9223372036854775808})", true},
                      TypeCase{"LargestInt64", kPlan, R"({"id":9223372036854775807})", false},
                      TypeCase{"ObjectForString", kUserInfo, R"({"email":{"a":1}})", true},
                      TypeCase{"NumberForString", kPlan, R"({"name":5})", true},
                      TypeCase{"ListForString", kSubscribe, R"({"token":["x"]})", true},
                      TypeCase{"NullAndMissing", kUserInfo, R"({"email":null})", false},
                      TypeCase{"PlanAsText", kSubscribe, R"({"plan":"basic"})", false},
                      TypeCase{"PlanAsList", kSubscribe, R"({"plan":[1,2]})", false},
                      TypeCase{"NotAnObject", kUserInfo, R"([1,2])", true},
                      TypeCase{"NullDocument", kSubscribe, R"(null)", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AccountRecordsTest, TypeErrorNamesKeyAndTypes)
{
    // A try block is used because the test needs the message, while EXPECT_THROW with a type
    // checks only the type.
    try {
        Subscribe::fromJson(ordered_json::parse(R"({"transfer_enable":"1073741824"})"));
        FAIL() << "no type error";
    } catch (const JsonTypeError& error) {
        const std::string text = error.what();
        // Only the key, the wanted type and the found type are looked for, so the rest of the
        // wording may change freely.
        EXPECT_NE(text.find("transfer_enable"), std::string::npos) << text;
        EXPECT_NE(text.find("integer"), std::string::npos) << text;
        EXPECT_NE(text.find("string"), std::string::npos) << text;
    }
}

TEST(SubscribeTest, NestedPlanIsKeptAndWrittenBackUnchanged)
{
    // The keys are deliberately unsorted and partly unknown to Plan. They survive because
    // Subscribe keeps the raw JSON; passing it through Plan would drop "zeta" and "alpha".
    const ordered_json plan = ordered_json::parse(
        R"({"name":"Pro","zeta":1,"alpha":{"b":[1,2.5,null],"a":"x"},"content":"<br/>"})");
    ordered_json input = {{"plan", plan}, {"plan_id", 2}};
    const Subscribe subscribe = Subscribe::fromJson(input);
    ASSERT_TRUE(subscribe.plan.has_value());
    // The name is taken out of the raw plan, with no Plan record in between.
    EXPECT_EQ(subscribe.planName().toString(), QStringLiteral("Pro"));
    // Same text, so nested key order survives too.
    EXPECT_EQ(subscribe.toJson().at("plan").dump(), plan.dump());
}

TEST(PlanTest, ExtraKeysAreIgnoredAndLostOnWrite)
{
    // "currency" has no member to go to, so a read followed by a write loses it. The output has
    // just the 21 known keys.
    const Plan plan = Plan::fromJson(
        ordered_json::parse(R"({"id":7,"name":"Basic","month_price":1500,"currency":"CNY"})"));
    EXPECT_EQ(plan.id, 7);
    EXPECT_EQ(plan.monthPrice, 1500);
    const ordered_json written = plan.toJson();
    EXPECT_FALSE(written.contains("currency"));
    EXPECT_EQ(keysOf(written), kPlanKeys);
}

struct RoundTripCase
{
    const char* name;
    RoundTrip read;
    const char* json;
};

class AccountRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{};

// Writer -> JSON text -> reader gives a record with equal members: the form
// in which the cache keeps these records.
TEST_P(AccountRoundTripTest, SurvivesWriteEncodeDecodeRead)
{
    const RoundTripCase& c = GetParam();
    // This is already the writer's output, so a sparse input has gained its null keys by now. The
    // second pass must then change nothing, which would not hold if it were compared with the
    // input text.
    const ordered_json first = c.read(ordered_json::parse(c.json));
    const std::string text = first.dump();
    const ordered_json second = c.read(ordered_json::parse(text));
    EXPECT_EQ(second, first);
    // Comparing the text as well also covers key order and the way numbers are printed.
    EXPECT_EQ(second.dump(), text);
}

// The values are ones that a trip through text could disturb: non-ASCII names, escaped quotes in a
// URL, a negative time and the largest 64-bit integer. The sparse case has explicit nulls,
// including the plan.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountRoundTripTest,
    ::testing::Values(
        RoundTripCase{"FullSubscribe", kSubscribe,
                      R"({"d":123,"u":456,"email":"a@b.c","expired_at":1893456000,)"
                      R"("plan":{"id":1,"name":"月付","transfer_enable":100},"plan_id":1,)"
                      R"("reset_day":12,"subscribe_url":"https://sub.example/s?token=x",)"
                      R"("token":"tok","transfer_enable":107374182400,"uuid":"u-1"})"},
        RoundTripCase{"SparseSubscribe", kSubscribe, R"({"expired_at":null,"plan":null})"},
        RoundTripCase{"UserInfo", kUserInfo,
                      R"({"email":"é@x.y","transfer_enable":0,"created_at":-1,)"
                      R"("uuid":"","avatar_url":"https://a/b?c=\"d\""})"},
        RoundTripCase{"Plan", kPlan,
                      R"({"id":3,"name":"季付","content":"a<br/>b","quarter_price":4500,)"
                      R"("year_price":9223372036854775807})"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SubscribeTest, RoundTripKeepsEveryMember)
{
    // Filled through the members instead of from JSON, so a key wired to the wrong member shows up
    // here. Comparing only JSON output could miss that when reader and writer share the mistake.
    Subscribe original;
    original.d = 1;
    original.u = 2;
    original.expiredAt = 1893456000;
    original.plan = ordered_json::parse(R"({"name":"Pro","x":[true]})");
    original.subscribeUrl = QStringLiteral("https://sub.example/api?token=abc");
    original.transferEnable = 1073741824;

    const Subscribe copy = Subscribe::fromJson(ordered_json::parse(original.toJson().dump()));
    EXPECT_EQ(copy.d, original.d);
    EXPECT_EQ(copy.u, original.u);
    // email, planId and uuid were never set, so these lines check that a written null comes back
    // as an empty member.
    EXPECT_EQ(copy.email, original.email);
    EXPECT_EQ(copy.expiredAt, original.expiredAt);
    EXPECT_EQ(copy.plan, original.plan);
    EXPECT_EQ(copy.planId, original.planId);
    EXPECT_EQ(copy.subscribeUrl, original.subscribeUrl);
    EXPECT_EQ(copy.transferEnable, original.transferEnable);
    EXPECT_EQ(copy.uuid, original.uuid);
}

TEST(LoginErrorTypeTest, PrintableFormAndIndex)
{
    // Listed in index order: the position in this table is the index each value must report.
    // Inserting or moving an enumerator shifts the numbers and fails the loop.
    const std::vector<std::pair<LoginErrorType, const char*>> values = {
        {LoginErrorType::invalidCredentials, "invalidCredentials"},
        {LoginErrorType::networkError, "networkError"},
        {LoginErrorType::serverError, "serverError"},
        {LoginErrorType::accountDisabled, "accountDisabled"},
        {LoginErrorType::timeout, "timeout"},
        {LoginErrorType::unknown, "unknown"},
    };
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(toString(values[i].first),
                  QStringLiteral("LoginErrorType.") + QLatin1String(values[i].second));
        EXPECT_EQ(index(values[i].first), int(i));
    }
    // A literal check that does not depend on the table: accountDisabled is the fourth value, so
    // its index is 3.
    EXPECT_EQ(toString(LoginErrorType::accountDisabled),
              QStringLiteral("LoginErrorType.accountDisabled"));
    EXPECT_EQ(index(LoginErrorType::accountDisabled), 3);
}

TEST(LoginResultTest, NamedConstructorsFillOnlyTheirMembers)
{
    // A success has no message or error type, and the failure below has no auth data; members that
    // do not apply stay empty instead of holding an empty text.
    const LoginResult ok = LoginResult::success(QStringLiteral("Bearer abc"));
    EXPECT_TRUE(ok.isSuccess);
    EXPECT_EQ(ok.authData, QStringLiteral("Bearer abc"));
    EXPECT_FALSE(ok.message.has_value());
    EXPECT_FALSE(ok.errorType.has_value());

    const LoginResult failed =
        LoginResult::failure(QStringLiteral("邮箱或密码错误"), LoginErrorType::invalidCredentials);
    EXPECT_FALSE(failed.isSuccess);
    EXPECT_FALSE(failed.authData.has_value());
    EXPECT_EQ(failed.message, QStringLiteral("邮箱或密码错误"));
    EXPECT_EQ(failed.errorType, LoginErrorType::invalidCredentials);
}

TEST(AccountRecordsTest, QmlSeesMembersAndUndefinedForEmpty)
{
    QQmlEngine engine;
    Subscribe subscribe;
    // 2^30 is exact as a double, the only kind of number toNumber() returns.
    subscribe.transferEnable = 1073741824;
    subscribe.plan = ordered_json{{"name", "Pro"}};
    const QJSValue value = engine.toScriptValue(subscribe);
    EXPECT_EQ(value.property(QStringLiteral("transferEnable")).toNumber(), 1073741824.0);
    // planName is no stored member; its value comes from the "name" inside plan.
    EXPECT_EQ(value.property(QStringLiteral("planName")).toString(), QStringLiteral("Pro"));
    // An empty member reaches scripts as undefined, not as null or an empty text.
    EXPECT_TRUE(value.property(QStringLiteral("email")).isUndefined());
}
