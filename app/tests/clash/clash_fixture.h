#pragma once

#include "base/preference_store.h"
#include "log_capture.h"
#include "service/clash_service.h"
#include "service/subscription_cache_service.h"
#include "support/free_port.h"
#include "test_env.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

class LoadingService;
class ToastService;

// What a test of the core service needs: a scratch application-support
// folder and preference store, the cache, loading and toast services in the
// registry (with a screen present), and the core's control and mixed ports
// moved to free loopback ports so tests can run side by side.
class ClashFixture : public ::testing::Test
{
public:
protected:
    ClashFixture();
    ~ClashFixture() override;

    // A ClashService whose init() ran, with its background start finished
    // (cache-first load and the first refresh). Owned by the fixture.
    ClashService& startService();
    // Constructed only.
    ClashService& createService();
    // Waits for the refresh that runs 500 ms after the daemon starts.
    bool waitForBackgroundRefresh(ClashService& service);

    QString clashDir() const;
    QString clashFile(const QString& name) const;
    static QByteArray readFile(const QString& path);
    static void writeFile(const QString& path, const QByteArray& contents);

    // A profile whose only node is a SOCKS5 server at the given port, in a
    // Selector group "Proxy", with the fixture's mixed port.
    QByteArray socksProfile(quint16 socksPort, int nodes = 1) const;

    quint16 controllerPort = 0;
    quint16 mixedPort = 0;
    ScratchDir scratch;
    QByteArray previousDataHome;
    QByteArray previousConfigHome;
    PreferenceStore store;
    SubscriptionCacheService* cache = nullptr;
    LoadingService* loading = nullptr;
    ToastService* toasts = nullptr;
    std::unique_ptr<ClashService> service;
    LogCapture log;
};
