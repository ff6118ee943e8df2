#pragma once

#include "base/preference_store.h"
#include "log_capture.h"
#include "service/panel/user_service.h"
#include "service/subscription_cache_service.h"
#include "test_env.h"

#include <QString>
#include <demo_panel_process.h>
#include <gtest/gtest.h>
#include <memory>

// The demo provider on loopback, a fresh preference store with the cache
// service registered, and a credential-store service name of this test's own
// (tests run in parallel against one keyring).
class SessionFixture : public ::testing::Test
{
protected:
    using Panel = corvel::demo::testing::DemoPanelProcess;

    SessionFixture();
    ~SessionFixture() override;

    // Discovery through the demo provider, or through hosts that refuse
    // every connection ("the network is down"). Forgets discovered addresses.
    void networkUp();
    void networkDown();

    // A sign-in token the demo provider accepts.
    QString demoToken();

    // A UserService registered in the registry, sharing this test's store.
    UserService& registerUserService();
    TokenStore tokenStore() { return TokenStore(store, keychainService); }

    void setPreference(const char* key, const QString& value);

    QString address(int port) const { return QString::fromStdString(Panel::address(port)); }

    static constexpr auto kEmail = "demo@corvel.local";
    static constexpr auto kPassword = "corvel-demo-2026";

    Panel panel;
    ScratchDir scratch;
    PreferenceStore store;
    SubscriptionCacheService* cache = nullptr;
    QString keychainService;
    LogCapture log;
};
