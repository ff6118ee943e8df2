// The engine's DNS listener: where it binds, what a flood costs, and the
// fake-ip addresses across profile reloads.
#include "engine/engine_fixture.h"
#include "proto/dns_message.h"
#include "scripted_nameserver.h"
#include "support/process_figures.h"
#include "support/udp_peers.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>

namespace clash::test {
namespace {

namespace wire = proto::dns;

// An answer from 127.0.0.1:port, or nullopt within a few seconds.
std::optional<Message> ask(uint16_t port, const Message& query)
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    const timeval limit{3, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Connecting restricts the socket to datagrams from this port, and lets an error such as a
    // refused port be reported on receive.
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.send(asio::buffer(query));
    Message reply(65535);
    asio::error_code ec;
    reply.resize(socket.receive(asio::buffer(reply), 0, ec));
    if (ec)
        return std::nullopt;
    return reply;
}

// "none" stands for a missing reply, one that cannot be parsed and one without addresses. It fails
// the tests' "198.18." prefix checks, so they need no separate test for failure. The copy takes
// four bytes, so use it for A queries only.
std::string firstAddress(const std::optional<Message>& reply)
{
    const auto parsed = reply ? wire::parseAnswer(*reply) : std::nullopt;
    if (!parsed || parsed->addresses.empty())
        return "none";
    asio::ip::address_v4::bytes_type b;
    std::copy(parsed->addresses[0].address.begin(), parsed->addresses[0].address.end(), b.begin());
    return asio::ip::address_v4(b).to_string();
}

struct BoundSocket
{
    std::string address; // as /proc/net/udp writes it: "0100007F" is 127.0.0.1
    // Links a row of the socket table to a descriptor: boundTo reads it and closesOnExec searches
    // for it.
    std::string inode;
};

// The UDP (or listening TCP) sockets of this process's namespace bound to port.
std::vector<BoundSocket> boundTo(uint16_t port, bool tcp = false)
{
    std::vector<BoundSocket> found;
    // The IPv6 tables are read as well, so a listener that also bound an IPv6 address would show
    // up as an extra entry.
    const auto tables = tcp ? std::vector<std::string>{"/proc/self/net/tcp", "/proc/self/net/tcp6"}
                            : std::vector<std::string>{"/proc/self/net/udp", "/proc/self/net/udp6"};
    for (const auto& table : tables) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // Columns in the order the kernel prints them. The queue pair and the timer pair are
            // each joined by a colon, so each reads as one field.
            std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            // 0A is the LISTEN state. Established or closing connections share the listener's
            // local port and would otherwise be counted too.
            const bool listening = !tcp || state == "0A";
            // Ports are written in hex: "0100007F:0035" splits into the address 0100007F and port
            // 53.
            if (listening && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                found.push_back({local.substr(0, colon), inode});
        }
    }
    return found;
}

// Whether this process's descriptor for the socket with inode closes on exec.
std::optional<bool> closesOnExec(const std::string& inode)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor can vanish while the directory is being walked. The error overload then
        // gives an empty path, which matches nothing, instead of throwing.
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target != "socket:[" + inode + "]")
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    // No descriptor of this process refers to the inode. Comparing the result with true fails in
    // this case too, so a socket held elsewhere in the namespace does not pass.
    return std::nullopt;
}

// Gives each test one DNS port and a nameserver that stays silent. Names outside silent.test get a
// fake address without going upstream, whereas the filter sends names under it to the nameserver,
// where they wait.
class EngineDns : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Fixed for the whole test, so every profile loaded in it asks for the same port.
        m_dns = freePort();
    }

    // general holds top-level YAML and dnsExtra goes inside the dns section, so its lines need the
    // two-space indent. Both must end in a newline when they are not empty.
    std::string profile(const std::string& general, const std::string& listenHost = "0.0.0.0",
                        const std::string& dnsExtra = "") const
    {
        return general + "dns:\n  enable: true\n  listen: " + listenHost + ":" +
               std::to_string(m_dns) +
               "\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n"
               "  fake-ip-filter: ['+.silent.test']\n  nameserver: ['" +
               m_nameserver.server() + "']\n" + dnsExtra + "rules:\n  - MATCH,DIRECT\n";
    }

    uint16_t m_dns = 0;
    // Never answers: queries for it wait their full time.
    ScriptedNameserver m_nameserver{
        [](const wire::Question&) { return std::vector<ScriptedNameserver::Reply>{}; }};
};

TEST_F(EngineDns, ListenerIsLoopbackUnlessTheLanIsAllowed)
{
    struct Case
    {
        const char* general;
        const char* listenHost;
        const char* bound; // as /proc/net/udp shows it
    };
    const Case cases[] = {
        {"allow-lan: false\n", "0.0.0.0", "0100007F"},
        {"allow-lan: false\nbind-address: '*'\n", "0.0.0.0", "0100007F"},
        {"", "0.0.0.0", "0100007F"}, // allow-lan is off unless said
        {"allow-lan: true\n", "0.0.0.0", "00000000"},
        {"allow-lan: true\nbind-address: 127.0.0.1\n", "0.0.0.0", "0100007F"},
        {"allow-lan: false\n", "127.0.0.1", "0100007F"},
    };
    // All cases load into the same engine on the same port, so finding exactly one socket also
    // shows that the previous profile's listener is gone.
    for (const auto& c : cases) {
        const std::string what = std::string(c.general) + " listen " + c.listenHost;
        ASSERT_TRUE(load(profile(c.general, c.listenHost))) << what;
        const auto bound = boundTo(m_dns);
        ASSERT_EQ(bound.size(), 1u) << what;
        EXPECT_EQ(bound[0].address, c.bound) << what;
        EXPECT_EQ(closesOnExec(bound[0].inode), true) << what;
        const auto stream = boundTo(m_dns, true); // for answers cut short over UDP
        ASSERT_EQ(stream.size(), 1u) << what;
        EXPECT_EQ(stream[0].address, c.bound) << what;
        EXPECT_EQ(closesOnExec(stream[0].inode), true) << what;
        const auto reply = ask(m_dns, wire::buildQuery(3, "app.test", wire::kTypeA));
        // rfind with position 0 tests for a prefix. The nameserver never answers, so an address
        // from the fake range shows that the listener replied by itself.
        EXPECT_EQ(firstAddress(reply).rfind("198.18.", 0), 0u) << what;
    }
    // Switching LAN access live moves the listener too.
    ASSERT_TRUE(load(profile("allow-lan: false\n")));
    // Changes the running configuration without loading a profile, which must rebind the listener
    // on the same port.
    ASSERT_TRUE(m_engine.changeConfigs({{"allow-lan", true}}));
    ASSERT_EQ(boundTo(m_dns).size(), 1u);
    EXPECT_EQ(boundTo(m_dns)[0].address, "00000000");
    ASSERT_TRUE(m_engine.changeConfigs({{"allow-lan", false}}));
    ASSERT_EQ(boundTo(m_dns).size(), 1u);
    EXPECT_EQ(boundTo(m_dns)[0].address, "0100007F");
}

TEST_F(EngineDns, FakeAddressesSurviveAProfileReload)
{
    ASSERT_TRUE(load(profile("")));
    const auto before = firstAddress(ask(m_dns, wire::buildQuery(1, "kept.test", wire::kTypeA)));
    // Stops here if the reply was "none", which make_address further down would reject with an
    // exception.
    ASSERT_EQ(before.rfind("198.18.", 0), 0u) << before;
    // Different text under a different file name, so the mapping has to survive a real change of
    // profile.
    ASSERT_TRUE(load(profile("mode: rule\n"), "other.yaml"));
    EXPECT_EQ(firstAddress(ask(m_dns, wire::buildQuery(2, "kept.test", wire::kTypeA))), before);
    const auto mapping = m_engine.dnsModule()->reverse(asio::ip::make_address(before));
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->name, "kept.test");
    // A new name must not be given an address that is still mapped from before the reload.
    EXPECT_NE(firstAddress(ask(m_dns, wire::buildQuery(3, "new.test", wire::kTypeA))), before);
}

// Thousands of queries that wait on a nameserver that never answers: the
// core's descriptors and memory stay bounded and every port keeps working.
TEST_F(EngineDns, AQueryFloodLeavesTheCoreAnswering)
{
    m_origin.setAnswer("/hello", {200, "hello"});
    ASSERT_TRUE(load(profile("")));
    // One request through the proxy before measuring, so what its first use sets up is already
    // part of the baselines below.
    ASSERT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    const size_t descriptors = openDescriptorCount();
    const long rss = rssKiB();

    asio::io_context io;
    std::vector<asio::ip::udp::socket> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back(io, asio::ip::udp::v4());
        senders.back().connect({asio::ip::make_address("127.0.0.1"), m_dns});
    }
    constexpr int kQueries = 6000;
    size_t peak = 0;
    for (int i = 0; i < kQueries; ++i) {
        // Under silent.test, so the query goes upstream instead of getting a fake address, and
        // numbered, so neither the cache nor a shared flight can absorb it.
        const auto name = "n" + std::to_string(i) + ".silent.test";
        asio::error_code ignored;
        // Errors are ignored because only the load matters here: a datagram that could not be sent
        // does not fail the test.
        senders[i % 4].send(asio::buffer(wire::buildQuery(uint16_t(i), name, wire::kTypeA)), 0,
                            ignored);
        // Counting descriptors takes time, so it is done once per 500 sends, with a last count
        // after the loop.
        if (i % 500 == 0)
            peak = std::max(peak, openDescriptorCount());
    }
    peak = std::max(peak, openDescriptorCount());
    const long grown = rssKiB() - rss;
    // The figures themselves, for the record: the bounds below are generous.
    ::testing::Test::RecordProperty("descriptors_before", static_cast<int>(descriptors));
    ::testing::Test::RecordProperty("descriptors_peak", static_cast<int>(peak));
    ::testing::Test::RecordProperty("rss_growth_kib", static_cast<int>(grown));
    // The four sender sockets and what their io_context opens came after the baseline, so they use
    // up part of the 40.
    EXPECT_LE(peak, descriptors + 40) << "descriptors grew with the flood";
    // The bound is 64 MiB, or about 11 KiB for each of the 6000 queries.
    EXPECT_LT(grown, 64 * 1024) << "memory grew with the flood";
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    EXPECT_EQ(firstAddress(ask(m_dns, wire::buildQuery(7, "after.test", wire::kTypeA)))
                  .rfind("198.18.", 0),
              0u);
}

} // namespace
} // namespace clash::test
