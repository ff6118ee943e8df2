/*
 * Builds the demo's starting data from a JSON document. loadDataFile reads and parses the text,
 * and parseData then fills the settings, the accounts and the invite codes in that order, because
 * readAccount looks up plan ids in the finished settings. The helpers throw on bad input and
 * parseData catches in one place, so a caller gets either complete data or an error text. Ages and
 * expiry dates are given in days and become absolute seconds counted from the `now` passed in.
 */
#include "data_file.h"

#include "password_hash.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace corvel::demo {
namespace {

// The plan object as the panel sends it: every key, in this order.
constexpr std::pair<const char*, bool> kPlanKeys[] = {{"capacity_limit", true},
                                                      {"content", false},
                                                      {"created_at", true},
                                                      {"group_id", true},
                                                      {"half_year_price", true},
                                                      {"id", true},
                                                      {"month_price", true},
                                                      {"name", false},
                                                      {"onetime_price", true},
                                                      {"quarter_price", true},
                                                      {"renew", true},
                                                      {"reset_price", true},
                                                      {"reset_traffic_method", true},
                                                      {"show", true},
                                                      {"sort", true},
                                                      {"speed_limit", true},
                                                      {"three_year_price", true},
                                                      {"transfer_enable", true},
                                                      {"two_year_price", true},
                                                      {"updated_at", true},
                                                      {"year_price", true}};

constexpr std::int64_t kSecondsPerDay = 86400;

// Errors while reading are thrown as this and turned into DataLoad::error.
struct DataError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The result refers into `object`, which must outlive it. The contains() test is required because
// operator[] on a const object has undefined behaviour for a missing key. It is also false for
// values that are not objects, so those are reported as a missing key.
const Json& member(const Json& object, const char* key, const std::string& where)
{
    if (!object.contains(key))
        throw DataError(where + ": missing \"" + key + "\"");
    return object[key];
}

std::string text(const Json& object, const char* key, const std::string& where)
{
    const auto& value = member(object, key, where);
    if (!value.is_string() || value.get<std::string>().empty())
        throw DataError(where + ": \"" + key + "\" must be a non-empty text");
    return value.get<std::string>();
}

template <typename T>
T integerOr(const Json& object, const char* key, T fallback, const std::string& where)
{
    // Null counts as missing and gives the fallback. A number in quotes or one written as 1.0 is
    // not an integer to the JSON library and raises the error.
    if (!object.contains(key) || object[key].is_null())
        return fallback;
    if (!object[key].is_number_integer())
        throw DataError(where + ": \"" + key + "\" must be an integer");
    return object[key].get<T>();
}

Json readPlan(const Json& source, std::int64_t now)
{
    if (!source.is_object())
        throw DataError("every plan must be an object");
    // A plan without a name is identified in messages by its whole JSON text. A name of the wrong
    // type makes value() throw, which parseData catches as well.
    const std::string where = "plan " + source.value("name", source.dump());
    Json plan = Json::object();
    // Walking the fixed table instead of the source gives each plan all 21 keys: missing ones
    // become null and keys outside the table are dropped. A source with only id, name and
    // month_price ends up with those three, the two timestamps set below and 16 nulls.
    for (const auto& [key, isInteger] : kPlanKeys) {
        const Json value = source.contains(key) ? source[key] : Json();
        if (!value.is_null() && (isInteger ? !value.is_number_integer() : !value.is_string()))
            throw DataError(where + ": \"" + key + "\" must be " +
                            (isInteger ? "an integer" : "a text") + " or null");
        plan[key] = value;
    }
    for (const char* required : {"id", "name"}) {
        // The loop above stored null for a missing key, so this one test covers both missing and
        // null.
        if (plan[required].is_null())
            throw DataError(where + ": \"" + required + "\" is required");
    }
    if (plan["created_at"].is_null())
        plan["created_at"] = now;
    if (plan["updated_at"].is_null())
        plan["updated_at"] = now;
    return plan;
}

// Expects `settings.plans` to be filled already, since \"plan_id\" is checked against it.
Account readAccount(const Json& source, const DemoSettings& settings, std::int64_t now)
{
    if (!source.is_object())
        throw DataError("every account must be an object");
    Account account;
    account.email = text(source, "email", "account");
    const std::string where = "account " + account.email;
    account.passwordHash = text(source, "password_hash", where);
    // Only the scheme prefix is tested; the rest of the hash is not parsed here.
    if (!account.passwordHash.starts_with("pbkdf2_sha256$"))
        throw DataError(where + ": \"password_hash\" must be a pbkdf2_sha256 hash "
                                "(make one with --hash-password)");
    account.banned = source.value("banned", false);
    // The fallback -1 stands for no plan, so a missing, null or negative id leaves planId empty. 0
    // is looked up like other ids.
    if (auto plan = integerOr<std::int64_t>(source, "plan_id", -1, where); plan >= 0) {
        if (!settings.plan(plan))
            throw DataError(where + ": \"plan_id\" names no plan: " + std::to_string(plan));
        account.planId = plan;
    }
    account.transferEnable = integerOr<std::int64_t>(source, "transfer_enable", 0, where);
    account.u = integerOr<std::int64_t>(source, "u", 0, where);
    account.d = integerOr<std::int64_t>(source, "d", 0, where);
    // INT64_MIN marks a missing value because negative days are meaningful: -1 gives an account
    // that ran out a day ago, and 30 gives now + 2592000. When missing, expiredAt stays empty and
    // the account never expires.
    if (auto days = integerOr<std::int64_t>(source, "expires_in_days", INT64_MIN, where);
        days != INT64_MIN)
        account.expiredAt = now + days * kSecondsPerDay;
    // An age of 10 days puts the creation at now - 864000; without one the account is created at
    // `now`.
    account.createdAt =
        now - integerOr<std::int64_t>(source, "age_days", 0, where) * kSecondsPerDay;
    account.commissionBalance = integerOr<std::int64_t>(source, "commission_balance", 0, where);
    account.balance = integerOr<std::int64_t>(source, "balance", 0, where);
    account.resetDay = integerOr<int>(source, "reset_day", 1, where);
    // When the file gives no uuid or subscription token, a new one comes from randomHex at each
    // load. Put them in the file if they must stay the same across restarts.
    account.uuid = source.value("uuid", randomHex(16));
    account.subscriptionToken = source.value("subscription_token", randomHex(16));
    if (source.contains("tickets"))
        account.tickets = source["tickets"];
    return account;
}

void readSettings(const Json& document, DemoSettings& settings, std::int64_t now)
{
    const auto& client = member(document, "client", "data file");
    settings.clientKey = text(client, "key", "client");
    settings.endpointToken = text(client, "skt", "client");
    if (document.contains("register")) {
        // These fallbacks repeat the defaults in DemoSettings, which apply when \"register\" is
        // missing altogether; change both together.
        settings.inviteRequired = document["register"].value("invite_required", false);
        settings.minPasswordLength = document["register"].value("min_password_length", 8);
    }
    // Ids must be unique because DemoSettings::plan returns the first match, which would hide a
    // second plan with the same id.
    std::set<std::int64_t> ids;
    for (const auto& plan : member(document, "plans", "data file")) {
        settings.plans.push_back(readPlan(plan, now));
        if (!ids.insert(settings.plans.back()["id"].get<std::int64_t>()).second)
            throw DataError("two plans share the id " + settings.plans.back()["id"].dump());
    }
    settings.notices = document.value("notices", Json::array());
    settings.commConfig = document.value("comm_config", Json::object());
    settings.versions = member(document, "versions", "data file");
    if (!settings.versions.is_object())
        throw DataError("\"versions\" must be an object (platform -> {version: address})");
    // A line that is not a text makes get() throw, so the whole load fails instead of skipping the
    // line.
    for (const auto& line : member(document, "subscription_template", "data file"))
        settings.subscriptionTemplate.push_back(line.get<std::string>());
}

void readInvites(const Json& document, DemoData& data)
{
    // The list may be missing, but each entry needs a code. Without \"uses_left\" a code starts
    // with 0 uses left, and `used` starts at 0 whatever the file says.
    for (const auto& source : document.value("invite_codes", Json::array())) {
        InviteCode code;
        code.code = text(source, "code", "invite code");
        code.owner = source.value("owner", "");
        code.usesLeft = source.value("uses_left", 0);
        data.invites.push_back(code);
    }
}

} // namespace

// The pointer refers into `plans` and stays valid only while that vector is unchanged. Null means
// that no plan has the id.
const Json* DemoSettings::plan(std::int64_t id) const
{
    for (const auto& plan : plans) {
        if (plan["id"] == id)
            return &plan;
    }
    return nullptr;
}

DataLoad parseData(const Json& document, std::int64_t now)
{
    DataLoad result;
    try {
        if (!document.is_object())
            throw DataError("the data file must hold a JSON object");
        readSettings(document, result.data.settings, now);
        std::set<std::string> emails;
        for (const auto& source : member(document, "accounts", "data file")) {
            result.data.accounts.push_back(readAccount(source, result.data.settings, now));
            // Addresses are compared exactly, so two that differ only in letter case count as two
            // accounts.
            if (!emails.insert(result.data.accounts.back().email).second)
                throw DataError("two accounts share the e-mail " +
                                result.data.accounts.back().email);
        }
        readInvites(document, result.data);
    } catch (const std::exception& e) {
        // nlohmann's type errors land here too, with their own text.
        result = DataLoad{};
        // The reset above discards everything read before the throw, so an error never comes with
        // half-filled data.
        result.error = e.what();
    }
    return result;
}

DataLoad loadDataFile(const std::string& path, std::int64_t now)
{
    std::ifstream in(path);
    if (!in) {
        DataLoad result;
        result.error = "cannot open data file " + path;
        return result;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The last argument turns exceptions off: bad JSON yields a discarded value, which has to be
    // tested before use.
    Json document = Json::parse(buffer.str(), nullptr, false);
    if (document.is_discarded()) {
        DataLoad result;
        result.error = "data file " + path + " is not valid JSON";
        return result;
    }
    auto result = parseData(document, now);
    // Puts the path in front, giving for example: demo.json: plan Basic: \"id\" is required.
    if (!result.error.empty())
        result.error = path + ": " + result.error;
    return result;
}

} // namespace corvel::demo
