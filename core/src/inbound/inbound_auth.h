#pragma once

#include "config/profile.h"

#include <string_view>
#include <vector>

namespace clash::inbound {

// The "authentication" users of a profile; empty means no credentials asked.
class InboundAuth
{
public:
    InboundAuth() = default;
    explicit InboundAuth(std::vector<config::InboundUser> users) : m_users(std::move(users)) {}

    bool required() const { return !m_users.empty(); }
    bool accepts(std::string_view username, std::string_view password) const;
    // Checks an HTTP "Proxy-Authorization: Basic ..." value.
    bool acceptsBasic(const std::string* headerValue) const;

private:
    std::vector<config::InboundUser> m_users;
};

// Compares without an early exit, so timing tells nothing about a secret.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace clash::inbound
