#pragma once

#include "data_model.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvel::demo {

// Accounts, sessions, invite codes and orders: everything a request can
// change. Every call is safe from any server thread.
class AccountStore
{
public:
    explicit AccountStore(DemoData data);

    const DemoSettings& settings() const { return m_settings; }

    enum class SignInKind { Ok, Invalid, Banned };
    struct SignIn
    {
        SignInKind kind = SignInKind::Invalid;
        std::string token; // a new random session token on success
    };
    SignIn signIn(const std::string& email, const std::string& password);

    struct Registration
    {
        std::string error; // the panel's message on refusal
        std::string token; // session token of the new account on success
    };
    Registration registerAccount(const std::string& email, const std::string& password,
                                 const std::string& inviteCode);

    std::optional<Account> accountForToken(const std::string& token) const;
    std::optional<Account> accountForSubscription(const std::string& subscriptionToken) const;

    struct OrderResult
    {
        std::string error; // the panel's message on refusal
        Json data;
    };
    OrderResult createOrder(const std::string& email, std::int64_t planId,
                            const std::string& period);
    OrderResult checkout(const std::string& email, const std::string& tradeNo);
    Json orders(const std::string& email) const;
    Json invites(const std::string& email) const;

private:
    struct Order
    {
        std::string tradeNo;
        std::string email;
        std::int64_t planId = 0;
        std::string period;
        std::int64_t totalAmount = 0;
        int status = 0; // 0 pending, 3 completed
        std::int64_t createdAt = 0;
    };
    Account* findAccount(const std::string& email);
    const Account* findAccount(const std::string& email) const;
    std::string registrationError(const std::string& email, const std::string& password,
                                  const std::string& inviteCode) const;
    std::string newSession(const std::string& email);
    void grantPlan(Account& account, const Json& plan, const std::string& period);

    const DemoSettings m_settings;
    mutable std::mutex m_mutex;
    std::vector<Account> m_accounts;
    std::vector<InviteCode> m_invites;
    std::vector<Order> m_orders;
    std::map<std::string, std::string> m_sessions; // token -> e-mail
};

std::int64_t unixNow();

} // namespace corvel::demo
