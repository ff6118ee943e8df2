/*
 * Keeps the panel's accounts, invite codes, orders and sessions in memory, behind one mutex.
 * Registering or signing in yields a session token, which accountForToken() turns back into an
 * account; createOrder() then records a purchase and checkout() applies its plan to the account.
 * findAccount(), newSession(), registrationError() and grantPlan() take no lock themselves, so
 * their callers must hold it. Failures come back as a message for the user or as an empty result.
 */
#include "account_store.h"

#include "password_hash.h"

#include <algorithm>
#include <chrono>

namespace corvel::demo {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// Period keys an order may name, with the time each one buys (0: forever).
constexpr std::pair<const char*, std::int64_t> kPeriods[] = {
    {"month_price", 30 * kDay}, {"quarter_price", 90 * kDay},   {"half_year_price", 180 * kDay},
    {"year_price", 365 * kDay}, {"two_year_price", 730 * kDay}, {"three_year_price", 1095 * kDay},
    {"onetime_price", 0}};

// Returns a pointer so that an unknown period (null) differs from one that never ends (a length of
// 0). It points into the static table and stays valid.
const std::int64_t* periodLength(const std::string& period)
{
    for (const auto& [name, length] : kPeriods) {
        if (period == name)
            return &length;
    }
    return nullptr;
}

bool plausibleEmail(const std::string& email)
{
    const auto at = email.find('@');
    return email.size() <= 254 && at != std::string::npos && at > 0 &&
           email.find('.', at) != std::string::npos && email.back() != '.' &&
           std::ranges::none_of(email, [](char c) { return c == ' ' || c < 0x20; });
}

} // namespace

std::int64_t unixNow()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

AccountStore::AccountStore(DemoData data)
    : m_settings(std::move(data.settings)), m_accounts(std::move(data.accounts)),
      m_invites(std::move(data.invites))
{}

// The pointer leads into m_accounts, where a registration may move the elements, so it must not be
// kept after the lock is released.
Account* AccountStore::findAccount(const std::string& email)
{
    auto it = std::ranges::find(m_accounts, email, &Account::email);
    return it == m_accounts.end() ? nullptr : &*it;
}

const Account* AccountStore::findAccount(const std::string& email) const
{
    auto it = std::ranges::find(m_accounts, email, &Account::email);
    return it == m_accounts.end() ? nullptr : &*it;
}

// Earlier tokens stay valid, so one account can have several sessions at once.
std::string AccountStore::newSession(const std::string& email)
{
    auto token = randomHex(32);
    m_sessions[token] = email;
    return token;
}

// An unknown address and a wrong password give the same answer, and a ban is reported only to
// someone who knows the password. The hash is copied out because the account pointer cannot be
// used once the lock is gone.
AccountStore::SignIn AccountStore::signIn(const std::string& email, const std::string& password)
{
    std::string hash;
    bool banned = false;
    {
        std::lock_guard lock(m_mutex);
        if (const auto* account = findAccount(email)) {
            hash = account->passwordHash;
            banned = account->banned;
        }
    }
    // The slow hash runs outside the lock so other requests are not held up.
    if (hash.empty() || !verifyPassword(password, hash))
        return {SignInKind::Invalid, {}};
    if (banned)
        return {SignInKind::Banned, {}};
    std::lock_guard lock(m_mutex);
    // Looked up afresh, since the vector may have changed while the password was being checked.
    auto* account = findAccount(email);
    if (!account)
        return {SignInKind::Invalid, {}};
    account->lastLoginAt = unixNow();
    return {SignInKind::Ok, newSession(email)};
}

// Returns the first problem found, or an empty string. The password length is counted in bytes, so
// a character of three UTF-8 bytes counts as three.
std::string AccountStore::registrationError(const std::string& email, const std::string& password,
                                            const std::string& inviteCode) const
{
    if (!plausibleEmail(email))
        return "邮箱格式不正确";
    if (static_cast<int>(password.size()) < m_settings.minPasswordLength)
        return "密码必须大于" + std::to_string(m_settings.minPasswordLength) + "个字符";
    if (findAccount(email))
        return "邮箱已在系统中存在";
    if (inviteCode.empty())
        return m_settings.inviteRequired ? "必须使用邀请码才可以注册" : "";
    // A code that is given must be valid even when the settings do not require one.
    auto it = std::ranges::find(m_invites, inviteCode, &InviteCode::code);
    if (it == m_invites.end() || it->usesLeft <= 0)
        return "邀请码无效";
    return {};
}

AccountStore::Registration AccountStore::registerAccount(const std::string& email,
                                                         const std::string& password,
                                                         const std::string& inviteCode)
{
    {
        // This early check spares the slow hash for requests that would be refused anyway.
        std::lock_guard lock(m_mutex);
        if (auto error = registrationError(email, password, inviteCode); !error.empty())
            return {error, {}};
    }
    const auto hash = hashPassword(password);
    std::lock_guard lock(m_mutex);
    // Checked again: another request may have taken the address meanwhile.
    if (auto error = registrationError(email, password, inviteCode); !error.empty())
        return {error, {}};
    // The check above ran under this same lock, so the code is known to exist with a use left. A
    // code with one use drops to 0 here and is refused next time.
    if (!inviteCode.empty()) {
        auto it = std::ranges::find(m_invites, inviteCode, &InviteCode::code);
        --it->usesLeft;
        ++it->used;
    }
    Account account;
    account.email = email;
    account.passwordHash = hash;
    account.createdAt = unixNow();
    account.lastLoginAt = account.createdAt;
    account.uuid = randomHex(16);
    account.subscriptionToken = randomHex(16);
    m_accounts.push_back(std::move(account));
    return {{}, newSession(email)};
}

// Returns a copy that can be read without the lock; changing it does not change the stored
// account.
std::optional<Account> AccountStore::accountForToken(const std::string& token) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(token);
    if (token.empty() || it == m_sessions.end())
        return std::nullopt;
    const auto* account = findAccount(it->second);
    return account ? std::optional<Account>(*account) : std::nullopt;
}

std::optional<Account>
AccountStore::accountForSubscription(const std::string& subscriptionToken) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& account : m_accounts) {
        // An empty token is refused first, as it would otherwise match an account whose own token
        // is empty.
        if (!subscriptionToken.empty() &&
            constantTimeEquals(account.subscriptionToken, subscriptionToken))
            return account;
    }
    return std::nullopt;
}

AccountStore::OrderResult AccountStore::createOrder(const std::string& email, std::int64_t planId,
                                                    const std::string& period)
{
    const Json* plan = m_settings.plan(planId);
    if (!plan)
        return {"该订阅不存在", {}};
    // The period is checked against the table before its price is read, so a request cannot pass
    // another field of the plan, such as "name", as a period.
    if (!periodLength(period) || (*plan)[period].is_null())
        return {"该订阅周期无法进行购买", {}};
    std::lock_guard lock(m_mutex);
    Order order;
    order.tradeNo = std::to_string(unixNow()) + randomHex(4);
    order.email = email;
    order.planId = planId;
    order.period = period;
    // The price is stored with the order, so orders() lists the amount from the time of ordering.
    order.totalAmount = (*plan)[period].get<std::int64_t>();
    order.createdAt = unixNow();
    m_orders.push_back(order);
    return {{}, order.tradeNo};
}

// The period must be one that periodLength() knows, as its result is used unchecked; createOrder()
// stores no other.
void AccountStore::grantPlan(Account& account, const Json& plan, const std::string& period)
{
    const auto length = *periodLength(period);
    account.planId = plan["id"].get<std::int64_t>();
    account.transferEnable =
        plan["transfer_enable"].is_null() ? 0 : plan["transfer_enable"].get<std::int64_t>() * kGiB;
    account.u = 0;
    account.d = 0;
    // Time still left is kept: a month bought 10 days before expiry ends in 40 days, but one
    // bought after expiry ends 30 days from now. An account without an expiry date also counts
    // from now.
    if (length == 0)
        account.expiredAt.reset();
    else
        account.expiredAt = std::max(unixNow(), account.expiredAt.value_or(0)) + length;
}

AccountStore::OrderResult AccountStore::checkout(const std::string& email,
                                                 const std::string& tradeNo)
{
    std::lock_guard lock(m_mutex);
    // The address must match too, so nobody can check out another account's order.
    auto it = std::ranges::find_if(m_orders, [&](const Order& order) {
        return order.tradeNo == tradeNo && order.email == email;
    });
    if (it == m_orders.end())
        return {"订单不存在", {}};
    if (it->status != 0)
        return {"订单已支付或已取消", {}};
    // Changed under the same lock as the test above, so a second checkout of this order is refused
    // and the plan is granted once.
    it->status = 3;
    if (auto* account = findAccount(email))
        grantPlan(*account, *m_settings.plan(it->planId), it->period);
    return {{}, true};
}

Json AccountStore::orders(const std::string& email) const
{
    std::lock_guard lock(m_mutex);
    Json out = Json::array();
    for (const auto& order : m_orders) {
        if (order.email != email)
            continue;
        // The plan is looked up for its current name; if the id is not found, the entry carries
        // null instead.
        const Json* plan = m_settings.plan(order.planId);
        out.push_back(
            {{"trade_no", order.tradeNo},
             {"plan_id", order.planId},
             {"plan", plan ? Json{{"id", order.planId}, {"name", (*plan)["name"]}} : Json()},
             {"period", order.period},
             {"total_amount", order.totalAmount},
             {"status", order.status},
             {"created_at", order.createdAt}});
    }
    return out;
}

// Lists the codes this address owns and adds up their uses: two codes used 2 and 3 times make the
// first number in "stat" 5. The other four numbers are fixed.
Json AccountStore::invites(const std::string& email) const
{
    std::lock_guard lock(m_mutex);
    Json codes = Json::array();
    int registered = 0;
    for (const auto& code : m_invites) {
        if (code.owner != email)
            continue;
        codes.push_back({{"code", code.code}, {"uses_left", code.usesLeft}, {"used", code.used}});
        registered += code.used;
    }
    return {{"codes", codes}, {"stat", {registered, 0, 0, 10, 0}}};
}

} // namespace corvel::demo
