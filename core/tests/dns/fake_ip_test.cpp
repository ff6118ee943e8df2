// The fake-ip range: an address stays its name's while anything may still
// use it, and a full range refuses new names instead.
#include "dns/dns_module.h"
#include "proto/dns_message.h"
#include "run_awaitable.h"

#include <gtest/gtest.h>
#include <set>

namespace clash::dns {
namespace {

namespace wire = proto::dns;
using namespace std::chrono_literals;

std::string firstAddress(const Message& reply)
{
    const auto parsed = wire::parseAnswer(reply);
    if (!parsed || parsed->addresses.empty())
        return "none";
    asio::ip::address_v4::bytes_type b;
    std::copy(parsed->addresses[0].address.begin(), parsed->addresses[0].address.end(), b.begin());
    return asio::ip::address_v4(b).to_string();
}

// A /28 has 13 addresses to hand out; a 14th name must not take one.
TEST(FakeIp, AFullRangeRefusesNewNamesInsteadOfTakingAddresses)
{
    config::DnsConfig config;
    config.enable = true;
    config.mode = config::DnsMode::FakeIp;
    config.fakeIpRange = *config::parseInterfaceAddress("198.18.0.1/28");
    config.nameserver.push_back(*config::parseNameServer("127.0.0.1:9", nullptr));
    auto pool = std::make_shared<FakeIpPool>(config.fakeIpRange);
    DnsModule module(config, {}, pool, nullptr);
    std::vector<std::string> handed;
    for (int i = 0; i < 13; ++i) {
        const auto reply = test::runAwaitable(
            module.answer(wire::buildQuery(1, "n" + std::to_string(i) + ".test", wire::kTypeA)));
        handed.push_back(firstAddress(reply.value()));
    }
    EXPECT_EQ(std::set(handed.begin(), handed.end()).size(), 13u);
    for (const char* late : {"late.test", "later.test"}) {
        const auto refused =
            test::runAwaitable(module.answer(wire::buildQuery(2, late, wire::kTypeA)));
        EXPECT_EQ(wire::parseAnswer(refused.value())->rcode, wire::Rcode::ServFail) << late;
    }
    for (int i = 0; i < 13; ++i) {
        const auto mapping = module.reverse(asio::ip::make_address(handed[i]));
        ASSERT_TRUE(mapping) << handed[i];
        EXPECT_EQ(mapping->name, "n" + std::to_string(i) + ".test");
    }
}

TEST(FakeIp, AnAddressIsFreeOnlyWhenNothingHoldsIt)
{
    auto now = std::chrono::steady_clock::now();
    FakeIpPool pool(*config::parseInterfaceAddress("198.18.0.1/29"), FakeIpPool::kMaxNames,
                    [&] { return now; }); // 5 addresses: .2 to .6
    std::set<std::string> connected;
    pool.setInUse([&](const std::string& name) { return connected.contains(name); });
    for (const char* name : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(pool.addressFor(name, 1)) << name;
    EXPECT_FALSE(pool.addressFor("f", 1)); // all within their TTL and hold

    now += 1s + FakeIpPool::kHold - 1s;
    EXPECT_FALSE(pool.addressFor("f", 1)) << "taken before the hold ran out";
    EXPECT_TRUE(pool.use(asio::ip::make_address_v4("198.18.0.4"))); // "c": a connection asks
    now += 2s;
    connected = {"a"};                                             // a connection still goes to "a"
    EXPECT_EQ(pool.addressFor("f", 1)->to_string(), "198.18.0.3"); // "b"'s
    EXPECT_EQ(pool.addressFor("g", 1)->to_string(), "198.18.0.5"); // "d"'s: "c" was just used
    EXPECT_EQ(pool.nameFor(asio::ip::make_address_v4("198.18.0.2")), "a");
    EXPECT_EQ(pool.nameFor(asio::ip::make_address_v4("198.18.0.4")), "c");
    EXPECT_EQ(pool.nameFor(asio::ip::make_address_v4("198.18.0.3")), "f");
}

// A large range still keeps no more than its cap of names.
TEST(FakeIp, NamesAreCappedBelowTheRange)
{
    auto now = std::chrono::steady_clock::now();
    FakeIpPool pool(*config::parseInterfaceAddress("10.0.0.1/8"), 3, [&] { return now; });
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(pool.addressFor(name, 1));
    EXPECT_FALSE(pool.addressFor("d", 1));
    now += FakeIpPool::kHold + 5s;
    const auto d = pool.addressFor("d", 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->to_string(), "10.0.0.2"); // "a"'s, the oldest
    EXPECT_FALSE(pool.nameFor(asio::ip::make_address_v4("10.0.0.5")));
}

} // namespace
} // namespace clash::dns
