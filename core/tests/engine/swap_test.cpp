/*
 * Replaces the profile of a running engine: new connections must meet the new ports and rules,
 * transfers already begun must run to their end, and a load that fails must leave the previous
 * profile serving. load() writes the current m_mixed into the profile, so a new port has to be set
 * before it is called.
 */
#include "engine_fixture.h"

#include <future>

using namespace clash::test;

namespace {

class SwapTest : public EngineFixture
{};

} // namespace

TEST_F(SwapTest, NewProfileRebindsWhileOldConnectionsFinish)
{
    ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n"));
    const std::string oldProxy = mixedProxy();
    // Downloads under way on the old profile, limited so that they outlast the swap.
    std::vector<std::future<CommandResult>> downloads;
    for (int i = 0; i < 4; ++i)
        downloads.push_back(std::async(std::launch::async, [&] {
            // At 4 MiB/s the 4,000,000 bytes take about a second. The body is thrown away and curl
            // prints the byte count instead, which is what the last check compares.
            return curl(
                {"-x", oldProxy, "--limit-rate", "4M", "-o", "/dev/null", "-w", "%{size_download}"},
                m_origin.url("/bytes/4000000"));
        }));
    // The swap waits until the four downloads are tracked; one that connected later would find the
    // old port closed.
    for (int i = 0; i < 200 && m_engine.connections()["connections"].size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const uint16_t oldMixed = m_mixed;
    m_mixed = freePort();
    const auto swapped = load("rules:\n  - MATCH,REJECT\n", "next.yaml");
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_NE(curl({"-x", "http://127.0.0.1:" + std::to_string(oldMixed)}, m_origin.url("/hello"))
                  .exitCode,
              0)
        << "the old port is closed";
    EXPECT_NE(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello")
        << "the new rules apply";
    ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n", "third.yaml"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    for (auto& download : downloads)
        EXPECT_EQ(download.get().output, "4000000") << "a connection of the old profile was cut";
}

TEST_F(SwapTest, ABrokenProfileLeavesTheRunningOneInPlace)
{
    ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n"));
    // The rule's target is neither a built-in policy nor defined in this profile.
    const auto broken = m_home.write("broken.yaml", "rules:\n  - MATCH,Nowhere\n");
    EXPECT_FALSE(m_engine.startFile(broken));
    EXPECT_FALSE(m_engine.startFile(m_home.path() / "missing.yaml"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
}
