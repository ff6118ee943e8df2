/*
 * Checks a process-wide registry that owns at most one service per type. Small service types
 * record their own destruction, which makes ownership visible: a refused, removed or cleared
 * service shows up in a counter or log. Two further services have coroutine init() methods, one
 * slow and one throwing, to show when putAsync makes a service visible. All tests share the single
 * registry instance, so the fixture empties it after each one.
 */
#include "base/service_registry.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Reports each destruction through a pointer to the test's own count, so the count can be read
// after the object is gone.
struct Counter
{
    explicit Counter(int* d) : deletions(d) {}
    ~Counter() { ++*deletions; }
    int* deletions;
};

// Same behaviour as Beta but a distinct type, and the type is the registry's key.
struct Alpha : Counter
{
    using Counter::Counter;
};
struct Beta : Counter
{
    using Counter::Counter;
};

// A service whose init takes a turn of the event loop, like the real ones.
struct SlowService
{
    bool initialised = false;
    QCoro::Task<SlowService*> init()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(10);
        // Suspends until the timer fires, so the caller gets control back while initialised is
        // still false.
        co_await timer;
        initialised = true;
        co_return this;
    }
};

struct FailingService
{
    QCoro::Task<FailingService*> init()
    {
        throw std::runtime_error("init failed");
        // Never reached, but it makes the function a coroutine: the exception is then stored in
        // the task and rethrown to whoever awaits it, not thrown at the call.
        co_return this;
    }
};

class ServiceRegistryTest : public ::testing::Test
{
protected:
    // The registry outlives each test, and a service left in it would make the next put() of that
    // type fail.
    void TearDown() override { ServiceRegistry::instance().clear(); }
    ServiceRegistry& registry = ServiceRegistry::instance();
};

TEST_F(ServiceRegistryTest, FindsByTypeAndRefusesSecondPut)
{
    int deletions = 0;
    EXPECT_FALSE(registry.isRegistered<Alpha>());
    EXPECT_EQ(registry.find<Alpha>(), nullptr);

    ASSERT_TRUE(registry.put(std::make_unique<Alpha>(&deletions)));
    Alpha* first = registry.find<Alpha>();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(registry.isRegistered<Alpha>());
    EXPECT_FALSE(registry.isRegistered<Beta>());

    // The registry has taken over the second Alpha even though it refuses it, so the count goes to
    // 1 while the first stays.
    EXPECT_FALSE(registry.put(std::make_unique<Alpha>(&deletions)));
    EXPECT_EQ(deletions, 1) << "the refused instance is dropped";
    EXPECT_EQ(registry.find<Alpha>(), first) << "the first instance stays";
}

TEST_F(ServiceRegistryTest, RemoveRefusesPermanentServices)
{
    int deletions = 0;
    // No lifetime is given, and the default one is permanent; Beta has to ask for Removable.
    registry.put(std::make_unique<Alpha>(&deletions));
    registry.put(std::make_unique<Beta>(&deletions), ServiceRegistry::Lifetime::Removable);

    EXPECT_FALSE(registry.remove<Alpha>());
    EXPECT_TRUE(registry.isRegistered<Alpha>());
    EXPECT_EQ(deletions, 0);

    EXPECT_TRUE(registry.remove<Beta>());
    EXPECT_FALSE(registry.isRegistered<Beta>());
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(registry.remove<Beta>()) << "nothing left to remove";
}

TEST_F(ServiceRegistryTest, ClearDeletesNewestFirst)
{
    std::vector<char> order;
    struct First
    {
        std::vector<char>* log;
        ~First() { log->push_back('1'); }
    };
    struct Second
    {
        std::vector<char>* log;
        ~Second() { log->push_back('2'); }
    };
    registry.put(std::make_unique<First>(&order));
    registry.put(std::make_unique<Second>(&order));
    // First went in before Second, so deleting in reverse logs '2' and then '1'.
    registry.clear();
    EXPECT_EQ(order, (std::vector<char>{'2', '1'}));
}

TEST_F(ServiceRegistryTest, PutAsyncStoresOnlyAfterInitCompletes)
{
    // A QCoro task starts running at the call, so init() is already waiting on its timer when the
    // next line looks.
    auto task = ServiceRegistry::putAsync(std::make_unique<SlowService>());
    EXPECT_FALSE(registry.isRegistered<SlowService>()) << "not visible while init runs";
    SlowService* service = runTask(std::move(task));
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->initialised);
    EXPECT_EQ(registry.find<SlowService>(), service);
}

TEST_F(ServiceRegistryTest, PutAsyncPassesInitFailureToCaller)
{
    // The exception crosses two tasks, init() and putAsync, before runTask rethrows it here.
    EXPECT_THROW(runTask(ServiceRegistry::putAsync(std::make_unique<FailingService>())),
                 std::runtime_error);
    EXPECT_FALSE(registry.isRegistered<FailingService>());
}

} // namespace
