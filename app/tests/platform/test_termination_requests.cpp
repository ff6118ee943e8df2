#include "platform/unix/unix_termination_requests.h"
#include "test_env.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Each signal a session end, a kill or a terminal sends arrives on the UI
// thread as a request, instead of ending the process on the spot.
TEST(UnixTerminationRequestsTest, EachSignalBecomesARequest)
{
    UnixTerminationRequests requests;
    QSignalSpy spy(&requests, &TerminationRequests::requested);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        spy.clear();
        ASSERT_EQ(std::raise(number), 0);
        ASSERT_TRUE(waitUntil([&] { return !spy.isEmpty(); }));
        EXPECT_EQ(spy.takeFirst().at(0).toInt(), number);
    }
    // Two at once are two requests, in order.
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return spy.size() == 2; }));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGHUP);
}

// Once the watcher goes, the handlers that were there before are back.
TEST(UnixTerminationRequestsTest, PreviousHandlersComeBack)
{
    struct sigaction before = {};
    sigaction(SIGHUP, nullptr, &before);
    {
        UnixTerminationRequests requests;
        struct sigaction during = {};
        sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
