// The DNS module against nameservers written here, on loopback: forged
// answers, answers that carry more than they were asked, TTLs, identical
// questions in flight and the size of answers over UDP.
#include "dns/dns_listener.h"
#include "dns/dns_module.h"
#include "proto/dns_message.h"
#include "run_awaitable.h"
#include "scripted_nameserver.h"
#include "support/udp_peers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace clash::dns {
namespace {

namespace wire = proto::dns;
using test::ScriptedNameserver;
using From = ScriptedNameserver::From;

// Both addresses come from blocks reserved for documentation, so seeing kForged in a result can
// only mean that a scripted record got through, never that a real host answered.
constexpr const char* kGenuine = "203.0.113.7";
constexpr const char* kForged = "192.0.2.66";

// Both parse results are dereferenced unchecked, so server must be text that parseNameServer
// accepts. It becomes the only nameserver in the config, so a question the script leaves
// unanswered has no second server to fall back on.
config::DnsConfig configFor(const std::string& server,
                            config::DnsMode mode = config::DnsMode::Normal)
{
    config::DnsConfig config;
    config.enable = true;
    config.mode = mode;
    config.fakeIpRange = *config::parseInterfaceAddress("198.18.0.1/16");
    config.nameserver.push_back(*config::parseNameServer(server, nullptr));
    return config;
}

// Copying q keeps its ID, so a response built from the result differs from what the module expects
// in nothing but the question section.
wire::Question asking(const wire::Question& q, std::string name, uint16_t type, uint16_t qclass)
{
    wire::Question other = q;
    other.name = std::move(name);
    other.type = type;
    other.qclass = qclass;
    return other;
}

// A reply that cannot be parsed gives an empty list, the same as one without addresses. Each
// record is copied into a four-byte IPv4 buffer, so pass only replies to A queries.
std::vector<std::string> addressesIn(const Message& reply)
{
    std::vector<std::string> out;
    const auto parsed = wire::parseAnswer(reply);
    // Both arms of the conditional yield one temporary vector, which the range-for keeps alive for
    // the whole loop.
    for (const auto& record : parsed ? parsed->addresses : std::vector<wire::AddressRecord>{}) {
        asio::ip::address_v4::bytes_type b;
        std::copy(record.address.begin(), record.address.end(), b.begin());
        out.push_back(asio::ip::address_v4(b).to_string());
    }
    return out;
}

// Goes through resolve() rather than answer(), so a test can compare what the core itself would
// connect to with what a client is told. A timeout, a failed result and an empty result all come
// back as an empty list.
std::vector<std::string> resolved(DnsModule& module, const std::string& name)
{
    std::vector<std::string> out;
    const auto result = test::runAwaitable(module.resolve(name));
    if (result && result->ok())
        for (const auto& address : result->value())
            out.push_back(address.to_string());
    return out;
}

// Each call runs on an io_context of its own that is gone on return, so successive calls share
// only what the module keeps. A call that outlasts runAwaitable's limit gives an empty Message.
Message answerOf(DnsModule& module, const Message& query, Asker asker = {})
{
    return test::runAwaitable(module.answer(query, asker)).value_or(Message{});
}

// Each forged answer arrives before the genuine one, which comes 50 ms later.
TEST(DnsForgery, AnswersFromElsewhereOrToOtherQuestionsAreIgnored)
{
    struct Case
    {
        const char* what;
        From from;
        // The forged answer to q (whose ID is the one the module sent).
        std::function<Message(const wire::Question&)> forge;
    };
    // Echoes the question exactly and carries the right ID. Used unchanged, it can be told from a
    // genuine answer only by where it was sent from.
    auto forged = [](const wire::Question& q) {
        return test::responseTo(q, {test::aRecord(q.name, kForged)});
    };
    // Each case spoils a single property and leaves the others right, so a failure names the check
    // that is missing.
    const std::vector<Case> cases = {
        {"another ID", From::Server,
         [&](const wire::Question& q) { return wire::withId(forged(q), q.id ^ 0x5a5a); }},
        {"another source port", From::OtherPort, forged},
        {"another source address", From::OtherAddress, forged},
        {"another name", From::Server,
         [&](const wire::Question& q) {
             // The record still names q.name, so only the mismatch in the question section gives
             // this answer away.
             const auto other = asking(q, "bank.test", q.type, q.qclass);
             return test::responseTo(other, {test::aRecord(q.name, kForged)});
         }},
        {"another type", From::Server,
         [&](const wire::Question& q) {
             const auto other = asking(q, q.name, wire::kTypeTxt, q.qclass);
             return test::responseTo(other, {test::aRecord(q.name, kForged)});
         }},
        {"another class", From::Server,
         [&](const wire::Question& q) {
             const auto other = asking(q, q.name, q.type, 3);
             return test::responseTo(other, {test::aRecord(q.name, kForged)});
         }},
    };
    ScriptedNameserver server(
        [&](const wire::Question& q) {
            std::vector<ScriptedNameserver::Reply> replies;
            // For "case3.test" the fifth character is '3', giving index 3. The single digit limits
            // the table to ten cases. A character below '0' wraps to a huge size_t, which the
            // bounds check below turns away.
            const size_t index = static_cast<size_t>(q.name[4] - '0'); // "case<i>.test"
            if (q.type == wire::kTypeA && index < cases.size())
                replies.push_back({cases[index].forge(q), cases[index].from});
            // A genuine server may echo the name in other letters (0x20 case).
            auto echoed = q;
            // "case0.test" comes back as "Case0.test", so a module comparing names byte by byte
            // would drop the genuine answer too and the case would fail.
            echoed.name[0] = static_cast<char>(std::toupper(echoed.name[0]));
            replies.push_back({test::responseTo(echoed, {test::aRecord(q.name, kGenuine)}),
                               From::Server, std::chrono::milliseconds(50)});
            return replies;
        },
        true);
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh module for every case starts with an empty cache, so nothing learned in one case
        // can answer the next.
        DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
        const std::string name = "case" + std::to_string(i) + ".test";
        const auto reply = answerOf(module, wire::buildQuery(77, name, wire::kTypeA));
        EXPECT_EQ(addressesIn(reply), std::vector<std::string>{kGenuine}) << cases[i].what;
        // The asker's own ID, 77, must come back rather than the one the module used upstream.
        EXPECT_EQ(wire::parseAnswer(reply)->id, 77) << cases[i].what;
        // Asked after the reply above, this also shows that no forged address was kept for later
        // lookups.
        EXPECT_EQ(resolved(module, name), std::vector<std::string>{kGenuine}) << cases[i].what;
    }
}

// Records beside those that answer the question never reach the cache: a
// TXT answer carrying A records, an A answer carrying another name's.
TEST(DnsForgery, RecordsThatDoNotAnswerTheQuestionAreDropped)
{
    ScriptedNameserver server([](const wire::Question& q)
                                  -> std::vector<ScriptedNameserver::Reply> {
        if (q.name == "poison.test" && q.type == wire::kTypeTxt) {
            // TXT data is a length byte followed by that many characters: 3, then "hi!".
            const wire::Record txt{q.name, wire::kTypeTxt, wire::kClassIn, 300, {3, 'h', 'i', '!'}};
            return {{test::responseTo(q, {txt, test::aRecord("poison.test", kForged),
                                          test::aRecord("bank.test", kForged)})}};
        }
        if (q.name == "www.chain.test" && q.type == wire::kTypeA) {
            // The CNAME target in wire form: each label follows its length and a zero byte ends
            // the name, so this reads edge.chain.test.
            Message target{4,   'e', 'd', 'g', 'e', 5,   'c', 'h', 'a',
                           'i', 'n', 4,   't', 'e', 's', 't', 0};
            const wire::Record cname{q.name, wire::kTypeCname, wire::kClassIn, 300, target};
            // The address for edge.chain.test belongs to the answer because the CNAME leads to it.
            // The one for other.test is linked to nothing that was asked.
            return {{test::responseTo(q, {cname, test::aRecord("edge.chain.test", "203.0.113.9"),
                                          test::aRecord("other.test", kForged)})}};
        }
        // Reached when a poisoned name is looked up for its address. kGenuine in the result
        // therefore shows that the module came back to ask instead of using the record it was
        // slipped earlier.
        if (q.type == wire::kTypeA)
            return {{test::responseTo(q, {test::aRecord(q.name, kGenuine)})}};
        // Other questions get an empty reply at once instead of silence, so no lookup here has to
        // wait for a timeout.
        return {{test::responseTo(q, {})}};
    });
    auto pool = std::make_shared<FakeIpPool>(*config::parseInterfaceAddress("198.18.0.1/16"));
    DnsModule module(configFor(server.server(), config::DnsMode::FakeIp), {}, pool, nullptr);

    // The TXT question has to come first: it is what offers the module the forged A records that
    // the lookups below would find if they had been cached.
    const auto txt = answerOf(module, wire::buildQuery(1, "poison.test", wire::kTypeTxt));
    // parseResponse exposes the answer records of every type, so the count below would also reveal
    // A records passed on to the client.
    const auto parsed = wire::parseResponse(txt);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->answers.size(), 1u);
    EXPECT_EQ(parsed->answers[0].type, wire::kTypeTxt);
    // The core's own connections (DIRECT) resolve through the cache.
    EXPECT_EQ(resolved(module, "poison.test"), std::vector<std::string>{kGenuine});
    EXPECT_EQ(resolved(module, "bank.test"), std::vector<std::string>{kGenuine});

    EXPECT_EQ(resolved(module, "www.chain.test"), std::vector<std::string>{"203.0.113.9"});
    // The forged address for this name came with the chain answer above, so this lookup must
    // follow that one.
    EXPECT_EQ(resolved(module, "other.test"), std::vector<std::string>{kGenuine});
}

TEST(DnsCache, TtlsAreHeldWithinBounds)
{
    struct Case
    {
        const char* name;
        uint32_t upstream;
        uint32_t shown;
    };
    // Too short is raised to the minimum, too long (604800 seconds) is cut to the maximum, and
    // 1800 lies between the bounds and passes unchanged.
    const Case cases[] = {
        {"zero.test", 0, AnswerCache::kMinTtl},
        {"week.test", 7 * 86400, AnswerCache::kMaxTtl},
        {"hour.test", 1800, 1800},
    };
    ScriptedNameserver server(
        [&](const wire::Question& q) -> std::vector<ScriptedNameserver::Reply> {
            for (const auto& c : cases)
                if (q.name == c.name)
                    return {{test::responseTo(q, {test::aRecord(q.name, kGenuine, c.upstream)})}};
            return {};
        });
    DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
    for (const auto& c : cases) {
        // Both rounds use the same module. The first fills the cache and the second must be served
        // from it with the TTL still inside the bounds.
        for (int round = 0; round < 2; ++round) {
            const auto reply = answerOf(module, wire::buildQuery(5, c.name, wire::kTypeA));
            const auto parsed = wire::parseAnswer(reply);
            ASSERT_TRUE(parsed && parsed->addresses.size() == 1) << c.name;
            EXPECT_LE(parsed->addresses[0].ttl, c.shown) << c.name;
            // One second of slack lets a cached TTL count down between the rounds: 1800 may be
            // shown as 1799, but no lower.
            EXPECT_GE(parsed->addresses[0].ttl, c.shown - 1) << c.name;
        }
        EXPECT_EQ(server.asked(c.name), 1u) << c.name << ": the second came from the cache";
    }
}

// An entry lives its (held) TTL and no longer: the nameserver is asked again.
TEST(DnsCache, ExpiredAnswersAreAskedAgain)
{
    ScriptedNameserver server(
        [](const wire::Question& q) -> std::vector<ScriptedNameserver::Reply> {
            // The smallest TTL the cache keeps makes the wait for expiry as short as it can be.
            return {{test::responseTo(q, {test::aRecord(q.name, kGenuine, AnswerCache::kMinTtl)})}};
        });
    DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
    const auto query = wire::buildQuery(5, "expire.test", wire::kTypeA);
    answerOf(module, query);
    // The ten seconds beyond the TTL are slack for a slow machine. If the entry never expired, the
    // loop would end here with the count still at 1.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(AnswerCache::kMinTtl + 10);
    while (server.asked("expire.test") < 2 && std::chrono::steady_clock::now() < deadline) {
        answerOf(module, query);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the pace of the asking
    }
    EXPECT_EQ(server.asked("expire.test"), 2u);
}

TEST(DnsCache, HoldsAtMostItsCapAndDropsWhatExpiresFirst)
{
    AnswerCache cache;
    // One fixed instant is passed to every store and find, so no entry can expire during the test
    // and a missing one must have been evicted.
    const auto now = AnswerCache::Clock::now();
    auto question = [](size_t i) {
        wire::Question q;
        q.name = "n" + std::to_string(i) + ".test";
        q.type = wire::kTypeA;
        return q;
    };
    // Fifty more than fit, so fifty have to go. Entry 1 has the least time left and goes first,
    // the rest come from those with 600 seconds, and entry 0 outlives them all although it is the
    // oldest.
    for (size_t i = 0; i < AnswerCache::kMaxEntries + 50; ++i) {
        // The first one expires last; the second first.
        const uint32_t ttl = i == 0 ? 3000 : (i == 1 ? 10 : 600);
        cache.store(question(i), {wire::Rcode::NoError, {test::aRecord("x", kGenuine, ttl)}, 0},
                    now);
    }
    EXPECT_EQ(cache.size(), AnswerCache::kMaxEntries);
    EXPECT_TRUE(cache.find(question(0), now));
    EXPECT_FALSE(cache.find(question(1), now));
    // The last index stored: a newcomer must find room even when the cache is full.
    EXPECT_TRUE(cache.find(question(AnswerCache::kMaxEntries + 49), now));
    // Answers that are not answers are not kept.
    cache.store(question(0), {wire::Rcode::ServFail, {}, 0}, now);
    // Still one record, so the ServFail stored just above did not replace the good answer held for
    // the same question.
    EXPECT_TRUE(cache.find(question(0), now)->records.size() == 1);
}

TEST(DnsFlights, IdenticalQuestionsInFlightGoUpstreamOnce)
{
    ScriptedNameserver server(
        [](const wire::Question& q) -> std::vector<ScriptedNameserver::Reply> {
            // The 300 ms delay keeps the first question open long enough for the other nineteen to
            // be asked while it is still in flight.
            return {{test::responseTo(q, {test::aRecord(q.name, kGenuine)}), From::Server,
                     std::chrono::milliseconds(300)}};
        });
    DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
    // Declared after module and so destroyed before it: a coroutine left unfinished is torn down
    // while the module it refers to still exists.
    asio::io_context io;
    // Sized up front so that each coroutine writes to its own slot and the vector never
    // reallocates beneath them.
    std::vector<Message> replies(20);
    // The lambda is handed over uncalled, so co_spawn keeps it, and its copy of i, alive for as
    // long as the coroutine runs.
    for (uint16_t i = 0; i < replies.size(); ++i)
        asio::co_spawn(
            io,
            [&, i]() -> net::awaitable<void> {
                replies[i] = co_await module.answer(wire::buildQuery(i, "slow.test", wire::kTypeA));
            },
            asio::detached);
    // Returns early once io has no work left; the twenty seconds only bound a hang.
    io.run_for(std::chrono::seconds(20));
    EXPECT_EQ(server.asked("slow.test"), 1u);
    for (uint16_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(addressesIn(replies[i]), std::vector<std::string>{kGenuine}) << i;
        // The one upstream answer is shared, yet each asker must get it under its own ID, 0 to 19.
        EXPECT_EQ(wire::parseAnswer(replies[i])->id, i);
    }
}

// Queries waiting on a nameserver that never answers share the module's few
// sockets: a descriptor each would run out.
TEST(DnsFlights, WaitingQueriesShareAFewSockets)
{
    // The nameserver's callback raises this while the test's thread polls it, so it has to be
    // atomic.
    std::atomic<size_t> arrived{0};
    ScriptedNameserver server([&](const wire::Question&) -> std::vector<ScriptedNameserver::Reply> {
        ++arrived;
        return {};
    });
    DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
    // Taken once the server and module exist but before io does, so the descriptors io opens for
    // itself count against the small allowance in the check below.
    const size_t before = test::openDescriptorCount();
    asio::io_context io;
    // Without the guard, run() could return before the first coroutine is spawned, and the queries
    // would then never start.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    constexpr size_t kQueries = 200;
    std::atomic<size_t> answered{0};
    for (size_t i = 0; i < kQueries; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> net::awaitable<void> {
                // A name for each query, so none can join another's flight and all 200 must wait
                // upstream separately.
                const auto name = "silent" + std::to_string(i) + ".test";
                const auto reply = co_await module.answer(wire::buildQuery(1, name, wire::kTypeA));
                if (wire::parseAnswer(reply)->rcode == wire::Rcode::ServFail)
                    ++answered;
            },
            asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived < kQueries && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An exact count: a question sent twice by this point would push it over 200.
    EXPECT_EQ(arrived.load(), kQueries);
    EXPECT_LE(test::openDescriptorCount(), before + UdpSockets::kSocketsPerFamily * 2 + 4);
    // With the guard gone, run() returns as soon as the last query has finished, which is what the
    // join below waits for.
    work.reset();
    runner.join(); // every query ends once its time is up
    EXPECT_EQ(answered.load(), kQueries);
}

// A reply to "big.test" holds 300 addresses (about 5 KB).
TEST(DnsListener, AnswersFitWhatTheAskerTakesOverUdp)
{
    ScriptedNameserver server(
        [](const wire::Question& q) -> std::vector<ScriptedNameserver::Reply> {
            std::vector<wire::Record> records;
            for (int i = 0; i < 300; ++i)
                records.push_back(test::aRecord(q.name, "203.0." + std::to_string(113 + i / 200) +
                                                            "." + std::to_string(i % 200 + 1)));
            return {{test::responseTo(q, records)}};
        });
    auto module = std::make_shared<DnsModule>(configFor(server.server()), rules::HostsTable{},
                                              nullptr, nullptr);
    asio::io_context io;
    // Port 0 lets the system choose a free port, which the clients below read back from the
    // listener.
    auto listener = DnsListener::open(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0},
                                      [module] { return module; });
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    struct Case
    {
        uint16_t edns; // 0: none
        size_t most;
    };
    // An advertised size below 512 is raised to 512, 1232 is honoured as it is, and 65000 is cut
    // to 4096. The full answer exceeds even 4096, so every reply has to be truncated.
    const Case cases[] = {{0, 512}, {100, 512}, {1232, 1232}, {65000, 4096}};
    // This context is never run: the client makes only blocking calls, while the listener works on
    // the runner thread.
    asio::io_context client;
    asio::ip::udp::socket socket(client, asio::ip::udp::v4());
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket.connect({asio::ip::make_address("127.0.0.1"), listener.value()->port()});
    for (const auto& c : cases) {
        const auto query = wire::buildQuery(9, "big.test", wire::kTypeA, c.edns);
        socket.send(asio::buffer(query));
        // Room for any UDP datagram, so an oversized reply is measured at its true size instead of
        // being clipped to something that passes.
        Message reply(65535);
        asio::error_code ec;
        reply.resize(socket.receive(asio::buffer(reply), 0, ec));
        ASSERT_FALSE(ec) << c.edns << ": " << ec.message();
        EXPECT_LE(reply.size(), c.most) << c.edns;
        const auto parsed = wire::parseResponse(reply);
        ASSERT_TRUE(parsed) << c.edns;
        EXPECT_TRUE(parsed->truncated()) << c.edns;
        // A shortened reply must still carry the question, so that the asker can match it.
        EXPECT_EQ(parsed->question->name, "big.test");
    }
    // Asked again over TCP on the same port, the whole answer comes.
    net::tcp::socket stream(client);
    ::setsockopt(stream.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    stream.connect({asio::ip::make_address("127.0.0.1"), listener.value()->port()});
    const auto query = wire::buildQuery(10, "big.test", wire::kTypeA);
    // DNS over TCP puts a two-byte length, high byte first, before each message. The high byte can
    // be a constant 0 because this query is far shorter than 256 bytes.
    Message framed{0, static_cast<uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    asio::write(stream, asio::buffer(framed));
    uint8_t length[2] = {};
    asio::error_code ec;
    asio::read(stream, asio::buffer(length), ec);
    // High byte first again: 0x12 and 0xC0 would mean 4800 bytes.
    Message whole(static_cast<size_t>((length[0] << 8) | length[1]));
    asio::read(stream, asio::buffer(whole), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(addressesIn(whole).size(), 300u);
    work.reset();
    listener.value().reset();
    // Makes run() return even if handlers are still pending, so the join cannot hang on them.
    io.stop();
    runner.join();
}

// Over the limits a query is refused at once rather than held.
TEST(DnsListener, QueriesFromOneAddressAreBounded)
{
    // Answers come late, so every query is still waiting when the others arrive.
    ScriptedNameserver server(
        [](const wire::Question& q) -> std::vector<ScriptedNameserver::Reply> {
            // The delay must stay longer than the one-second run below, or early answers would
            // free places before the refusals are counted.
            return {{test::responseTo(q, {}), From::Server, std::chrono::milliseconds(1500)}};
        });
    DnsModule module(configFor(server.server()), {}, nullptr, nullptr);
    asio::io_context io;
    const auto source = asio::ip::make_address("127.0.0.1");
    size_t refused = 0;
    for (size_t i = 0; i < QueryLimits::kMaxPerSource + 5; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> net::awaitable<void> {
                // Distinct names keep the queries from sharing a flight, so each one takes a place
                // of its own under the limit for this source.
                const auto reply = co_await module.answer(
                    wire::buildQuery(1, "q" + std::to_string(i) + ".test", wire::kTypeA),
                    Asker{source, true});
                if (wire::parseAnswer(reply)->rcode == wire::Rcode::Refused)
                    ++refused;
            },
            asio::detached);
    // The refusals come before the nameserver answers.
    io.run_for(std::chrono::seconds(1));
    // The limit plus five were asked, so exactly the five beyond it are refused.
    EXPECT_EQ(refused, 5u);
    io.run_for(std::chrono::seconds(20));
    // The count has not moved once the late answers are in: the queries that were held ended in
    // something other than a refusal.
    EXPECT_EQ(refused, 5u);
    // Another address still gets its own share.
    const auto other =
        test::runAwaitable(module.answer(wire::buildQuery(2, "hosts.test", wire::kTypeAaaa),
                                         Asker{asio::ip::make_address("::1"), true}));
    ASSERT_TRUE(other);
    EXPECT_EQ(wire::parseAnswer(*other)->rcode, wire::Rcode::NoError);
}

} // namespace
} // namespace clash::dns
