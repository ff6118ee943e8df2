// The pure parts behind TUN mode: IP packets, DNS messages, fake-ip
// addresses, flow translation, route plans and the helper's request.
#include "dns/domain_pattern.h"
#include "dns/fake_ip_pool.h"
#include "proto/dns_message.h"
#include "proto/ip_packet.h"
#include "tun/helper_protocol.h"
#include "tun/route_plan.h"
#include "tun/tcp_nat.h"

#include <gtest/gtest.h>

namespace clash {
namespace {

using proto::ip::Endpoint;

Endpoint v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    Endpoint e;
    e.address.bytes = {a, b, c, d};
    e.port = port;
    return e;
}

// The one's complement sum over a header and its pseudo-header must fold to 0xffff.
uint16_t foldedSum(const std::vector<uint8_t>& data, size_t from, size_t to, uint32_t acc = 0)
{
    // Reads 16-bit words in network byte order. acc lets the caller start from the pseudo-header's
    // sum.
    for (size_t i = from; i + 1 < to; i += 2)
        acc += (data[i] << 8) | data[i + 1];
    // An odd last byte counts as the high half of a word padded with zero, as the Internet
    // checksum requires.
    if ((to - from) % 2)
        acc += data[to - 1] << 8;
    // Adds the carries back in: 0x1fffe becomes 0xfffe + 1 = 0xffff. One pass may carry again, as
    // 0x1ffff does, hence the loop.
    while (acc >> 16)
        acc = (acc & 0xffff) + (acc >> 16);
    return static_cast<uint16_t>(acc);
}

// Adds the two addresses at bytes 12 to 19, the protocol and the length of the segment without the
// IP header. These offsets fit IPv4 only.
uint32_t pseudoHeader(const std::vector<uint8_t>& p, uint8_t protocol, size_t length)
{
    uint32_t acc = 0;
    for (int i = 12; i < 20; i += 2)
        acc += (p[i] << 8) | p[i + 1];
    return acc + protocol + static_cast<uint32_t>(length);
}

// A SYN from 10.1.0.2:40000 to 93.184.216.34:443 with a valid checksum.
std::vector<uint8_t> synPacket()
{
    std::vector<uint8_t> p = {
        0x45, 0, 0, 40, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 10, 1, 0, 2, 93, 184, 216, 34,
        // TCP: ports, seq, ack, offset 5, SYN, window, checksum, urgent
        0x9c, 0x40, 0x01, 0xbb, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02, 0xff, 0xff, 0, 0, 0, 0};
    // The checksum fields must still be zero while they are summed. Here the header folds to
    // 0x1741, so 0xe8be is stored, and 0x1741 + 0xe8be = 0xffff is what the tests look for.
    const uint16_t ip = static_cast<uint16_t>(~foldedSum(p, 0, 20));
    p[10] = ip >> 8;
    p[11] = ip & 0xff;
    const uint16_t tcp = static_cast<uint16_t>(~foldedSum(p, 20, 40, pseudoHeader(p, 6, 20)));
    p[36] = tcp >> 8;
    p[37] = tcp & 0xff;
    return p;
}

TEST(IpPacket, ParsesAndRewritesTcpKeepingChecksumsValid)
{
    auto packet = synPacket();
    const auto info = proto::ip::parse(packet);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->protocol, proto::ip::kTcp);
    EXPECT_TRUE(info->tcpSyn);
    EXPECT_EQ(info->destination, v4(93, 184, 216, 34, 443));
    EXPECT_EQ(info->source.port, 40000);

    proto::ip::rewriteTcp4(packet, *info, v4(100, 64, 3, 7, 61234), v4(192, 0, 2, 1, 7));
    // Parsed afresh, because info still describes the packet as it was before the rewrite.
    const auto after = proto::ip::parse(packet);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->source, v4(100, 64, 3, 7, 61234));
    EXPECT_EQ(after->destination, v4(192, 0, 2, 1, 7));
    // Summed from scratch over the whole header and segment, so the check holds however
    // rewriteTcp4 updates the checksums.
    EXPECT_EQ(foldedSum(packet, 0, 20), 0xffff);
    EXPECT_EQ(foldedSum(packet, 20, 40, pseudoHeader(packet, 6, 20)), 0xffff);
}

TEST(IpPacket, RaisesTheMssOfASynOnly)
{
    // A SYN-ACK with options: MSS 1460, NOP, window scale 7.
    std::vector<uint8_t> p = {0x45, 0, 0, 48, 0,   0,  0x40, 0,    64,   6,    0,    0,
                              192,  0, 2, 1,  100, 64, 0,    1,    0,    7,    0x9c, 0x40,
                              0,    0, 0, 1,  0,   0,  0,    2,    0x70, 0x12, 0xff, 0xff,
                              0,    0, 0, 0,  2,   4,  0x05, 0xb4, 1,    3,    3,    7};
    // The segment is 28 bytes long: 20 of header and 8 of options, matching data offset 7. The IP
    // checksum stays zero, and parse() is expected to accept that.
    const uint16_t tcp = static_cast<uint16_t>(~foldedSum(p, 20, 48, pseudoHeader(p, 6, 28)));
    p[36] = tcp >> 8;
    p[37] = tcp & 0xff;
    auto info = proto::ip::parse(p);
    ASSERT_TRUE(info);
    proto::ip::raiseTcpMss4(p, *info, 8960);
    // Options start at byte 40, after two 20-byte headers. Bytes 40 and 41 are the option's kind
    // and length, so its value, 0x05b4 = 1460 at first, sits at 42 and 43.
    EXPECT_EQ((p[42] << 8) | p[43], 8960);
    EXPECT_EQ(foldedSum(p, 20, 48, pseudoHeader(p, 6, 28)), 0xffff);
    proto::ip::raiseTcpMss4(p, *info, 1200); // never lowered
    EXPECT_EQ((p[42] << 8) | p[43], 8960);
    auto ack = p;
    ack[33] = 0x10; // no SYN: left alone
    // The info passed is the same as before and 9000 is above 8960, so only the flag byte in the
    // packet itself can hold the change back.
    proto::ip::raiseTcpMss4(ack, *info, 9000);
    EXPECT_EQ((ack[42] << 8) | ack[43], 8960);
}

TEST(IpPacket, RefusesCutAndMalformedPackets)
{
    const auto good = synPacket();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"cut header", {good.begin(), good.begin() + 12}},
        {"total length past the end",
         [&] {
             auto p = good;
             // Claims 200 bytes where the buffer holds 40.
             p[3] = 200;
             return p;
         }()},
        {"header length below 20",
         [&] {
             auto p = good;
             // The low half counts 32-bit words, so 4 means a 16-byte header.
             p[0] = 0x44;
             return p;
         }()},
        {"version 5",
         [&] {
             auto p = good;
             p[0] = 0x55;
             return p;
         }()},
        {"cut TCP header",
         [&] {
             auto p = good;
             // The buffer is whole, but a total length of 30 leaves only 10 bytes for a TCP header
             // that needs 20.
             p[3] = 30;
             return p;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(proto::ip::parse(c.bytes)) << c.what;
    auto fragment = good;
    fragment[6] = 0x20; // more fragments
    // A fragment is parsed and marked, not refused, so callers have to look at the flag. Its IP
    // checksum is stale after the edit, which again shows that parse() does not reject on that.
    EXPECT_TRUE(proto::ip::parse(fragment)->fragment);
}

TEST(IpPacket, BuildsUdpForBothFamilies)
{
    // Five bytes make a UDP segment of 13, an odd length, so the padding of the last byte is
    // tested as well.
    const std::vector<uint8_t> payload = {'p', 'i', 'n', 'g', '!'};
    const auto packet =
        proto::ip::buildUdp(v4(198, 18, 0, 2, 53), v4(198, 18, 0, 1, 5000), payload);
    const auto info = proto::ip::parse(packet);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->protocol, proto::ip::kUdp);
    EXPECT_EQ(foldedSum(packet, 0, 20), 0xffff);
    EXPECT_EQ(foldedSum(packet, 20, packet.size(), pseudoHeader(packet, 17, packet.size() - 20)),
              0xffff);
    const auto body = proto::ip::udpPayload(packet, *info);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.end()), payload);

    Endpoint a, b;
    a.address.v6 = b.address.v6 = true;
    a.address.bytes[15] = 1;
    b.address.bytes[15] = 2;
    a.port = 53;
    b.port = 9999;
    // The ends are ::1 and ::2. pseudoHeader() fits IPv4 only, so this packet is checked through
    // parse() alone.
    const auto six = proto::ip::buildUdp(a, b, payload);
    const auto info6 = proto::ip::parse(six);
    ASSERT_TRUE(info6);
    EXPECT_TRUE(info6->source.address.v6);
    EXPECT_EQ(info6->destination.port, 9999);
}

TEST(DnsMessage, QueryAnswerRoundTripWithCompression)
{
    const auto query = proto::dns::buildQuery(0xbeef, "WWW.Example.COM", proto::dns::kTypeA);
    const auto question = proto::dns::parseQuery(query);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, 0xbeef);
    // The query was built from mixed case; the parsed name is in lower case.
    EXPECT_EQ(question->name, "www.example.com");
    const auto answer = proto::dns::buildAnswer(*question, {{198, 18, 0, 5}, {198, 18, 0, 6}}, 1);
    const auto parsed = proto::dns::parseAnswer(answer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 0xbeef);
    ASSERT_EQ(parsed->addresses.size(), 2u);
    EXPECT_EQ(parsed->addresses[1].address, (std::vector<uint8_t>{198, 18, 0, 6}));
    EXPECT_EQ(parsed->addresses[0].ttl, 1u);
    // A refusal is a valid answer: parseAnswer returns a value with the rcode set, so having a
    // result does not mean having addresses.
    const auto refused = proto::dns::parseAnswer(
        proto::dns::buildAnswer(*question, {}, 0, proto::dns::Rcode::NxDomain));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rcode, proto::dns::Rcode::NxDomain);
}

TEST(DnsMessage, RefusesMalformedMessages)
{
    auto query = proto::dns::buildQuery(1, "a.example", proto::dns::kTypeA);
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {query.begin(), query.begin() + 14}, // name cut
        [&] {
            auto q = query;
            // The top bit of byte 2 marks a message as a response.
            q[2] |= 0x80;
            return q;
        }(), // a response, not a query
        [&] {
            auto q = query;
            // Bytes 4 and 5 hold the number of questions.
            q[5] = 2;
            return q;
        }(), // two questions
        // a name that points at itself
        {0, 1, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1},
    };
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_FALSE(proto::dns::parseQuery(bad[i])) << i;
    // The last message has the response bit set, so parseQuery can refuse it without reading the
    // name. parseAnswer cannot, and has to notice that the pointer at offset 12 leads to offset 12
    // instead of following it forever.
    EXPECT_FALSE(proto::dns::parseAnswer(bad[4]));
}

TEST(FakeIpPool, HandsOutStableAddressesAndRecyclesTheOldest)
{
    // The pool reads the time through a lambda that refers to this variable, so the test moves the
    // clock by changing it.
    auto now = std::chrono::steady_clock::now();
    // A /29 has eight addresses, .0 to .7. Without the network, the gateway at .1 and the
    // broadcast at .7, .2 to .6 remain.
    dns::FakeIpPool pool(*config::parseInterfaceAddress("198.18.0.1/29"), // 5 usable
                         dns::FakeIpPool::kMaxNames, [&] { return now; });
    const auto a = pool.addressFor("a.example");
    EXPECT_EQ(a->to_string(), "198.18.0.2"); // network and gateway skipped
    EXPECT_EQ(pool.addressFor("a.example"), a);
    // Together with "a.example" these four names fill the pool, taking .3 to .6 in order.
    for (const char* name : {"b", "c", "d", "e"})
        pool.addressFor(name);
    EXPECT_EQ(pool.addressFor("e")->to_string(), "198.18.0.6"); // .7 is the broadcast
    now += dns::FakeIpPool::kHold + std::chrono::seconds(2);    // none is held any more
    pool.addressFor("a.example");                               // used again: "b" is now the oldest
    const auto f = pool.addressFor("f");
    EXPECT_EQ(pool.nameFor(*f), "f");
    // The pool is full, so "f" takes over the address of "b", the name unused for longest.
    EXPECT_EQ(f->to_string(), "198.18.0.3");
    EXPECT_FALSE(pool.nameFor(asio::ip::make_address_v4("198.18.0.7")));
    EXPECT_EQ(pool.nameFor(*a), "a.example");
    // contains() asks only about the range, so .7 is inside although it has no name.
    EXPECT_TRUE(pool.contains(asio::ip::make_address_v4("198.18.0.7")));
    EXPECT_FALSE(pool.contains(asio::ip::make_address_v4("198.19.0.1")));

    // The TUN device's /30 inside the range is never handed out.
    dns::FakeIpPool beside(*config::parseInterfaceAddress("198.18.0.1/16"));
    beside.reserve(*config::parseInterfaceAddress("198.18.0.1/30"));
    // The reserved /30 covers .0 to .3, so the first free address is .4.
    EXPECT_EQ(beside.addressFor("first")->to_string(), "198.18.0.4");
}

TEST(DomainPattern, MatchesAsProfilesMeanThem)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        bool match;
    };
    // "+." matches the domain itself and names at any depth, "*." exactly one more label, and a
    // leading dot any depth but not the domain itself. "badexample.com" checks that a suffix
    // counts only at a label boundary.
    const Case cases[] = {
        {"example.com", "+.example.com", true},
        {"a.b.example.com", "+.example.com", true},
        {"badexample.com", "+.example.com", false},
        {"a.example.com", "*.example.com", true},
        {"a.b.example.com", "*.example.com", false},
        {"example.com", "*.example.com", false},
        {"a.b.example.com", ".example.com", true},
        {"example.com", ".example.com", false},
        {"printer.lan", "*.lan", true},
        {"anything", "*", true},
        {"exact.name", "exact.name", true},
        {"not.exact.name", "exact.name", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dns::matchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(TcpNat, TranslatesFlowsAndForgetsThemLate)
{
    tun::TcpNat nat(v4(192, 0, 2, 1, 7));
    const auto app = v4(198, 18, 0, 1, 40000);
    const auto site = v4(203, 0, 113, 10, 80);
    EXPECT_FALSE(nat.inbound(app, site, false)); // no SYN, no flow
    const auto pseudo = nat.inbound(app, site, true);
    ASSERT_TRUE(pseudo);
    EXPECT_EQ(nat.inbound(app, site, false), pseudo);
    // Flows are told apart by both ends, so one application port talking to two sites needs two
    // pseudo endpoints.
    const auto other = nat.inbound(app, v4(203, 0, 113, 11, 80), true); // same port, new place
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *pseudo);
    ASSERT_NE(nat.flow(*pseudo), nullptr);
    EXPECT_EQ(nat.flow(*pseudo)->destination, site);

    // finish() only marks the flow; its entry stays until a sweep after kLinger.
    nat.finish(*pseudo);
    EXPECT_EQ(nat.inbound(app, site, false), pseudo); // closing handshake still passes
    // A SYN on a finished flow starts a new one with a new pseudo endpoint, so late packets of the
    // old connection do not mix with it.
    const auto again = nat.inbound(app, site, true);  // a new connection on the same ends
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *pseudo);
    // The time is passed in, so the test needs no waiting. Both flows are older than kLinger at
    // that moment, but only the finished one is removed.
    nat.sweep(std::chrono::steady_clock::now() + tun::TcpNat::kLinger + std::chrono::seconds(1));
    EXPECT_EQ(nat.flow(*pseudo), nullptr);
    EXPECT_NE(nat.flow(*again), nullptr);
}

TEST(RoutePlan, OwnSocketsAndExclusionsBeforeTheDevice)
{
    tun::DeviceRequest request;
    request.inet4 = *config::parseInterfaceAddress("198.18.0.1/30");
    // Written twice (the second time with host bits): planned once.
    request.exclude = {*config::parseIpPrefix("192.168.0.0/16"),
                       *config::parseIpPrefix("192.168.1.1/16")};
    const auto rules = tun::planRoutes(request).rules;
    // What each rule does, in the order the kernel consults them; the
    // priorities only have to keep that order inside our range (the clean-up
    // on old kernels finds our rules by it).
    std::vector<std::string> lines;
    for (size_t i = 0; i < rules.size(); ++i) {
        const std::string text = tun::describe(rules[i]);
        // describe() puts the priority before ": ". Cutting it off lets the expected lines stay
        // the same when the numbers change.
        lines.push_back(text.substr(text.find(": ") + 2));
        EXPECT_GE(rules[i].priority, tun::kRulePriority) << text;
        EXPECT_LE(rules[i].priority, tun::kRulePriorityLast) << text;
        if (i > 0) {
            EXPECT_GT(rules[i].priority, rules[i - 1].priority) << text;
        }
    }
    const std::string device = std::to_string(tun::kRouteTable);
    // Excluded ranges and the core's marked sockets leave through the main table first. DNS over
    // UDP then goes to the device, even for servers on the local network. suppress_prefixlength 0
    // skips main's default route, so specific local routes still win, and the last rule sends the
    // rest to the device.
    const std::vector<std::string> expected = {
        "from all to 192.168.0.0/16 lookup main",
        "from all fwmark " + std::to_string(tun::kOutboundMark) + " lookup main",
        "from all ipproto 17 dport 53 lookup " + device,
        "from all lookup main suppress_prefixlength 0",
        "from all lookup " + device,
    };
    EXPECT_EQ(lines, expected);

    request.strictRoute = true;
    request.inet6 = config::parseInterfaceAddress("fdfe::1/126");
    const auto strict = tun::planRoutes(request);
    // With an IPv6 address set, the plan has two routes.
    EXPECT_EQ(strict.routes.size(), 2u);
    // Strict routing drops the rule that lets main's specific routes go ahead of the device.
    for (const auto& rule : strict.rules)
        EXPECT_FALSE(rule.suppressDefault);
    // autoRoute off outweighs the rest: strictRoute and the exclusions are still set, yet no rule
    // is planned.
    request.autoRoute = false;
    EXPECT_TRUE(tun::planRoutes(request).rules.empty());
}

TEST(HelperRequest, RoundTripsAndRefusesWhatItShouldNotDo)
{
    tun::HelperRequest request;
    request.device.device = "corvel0";
    request.device.mtu = 1500;
    request.device.inet4 = *config::parseInterfaceAddress("172.19.0.1/30");
    request.device.inet6 = config::parseInterfaceAddress("fdfe:dcba::1/126");
    request.device.exclude = {*config::parseIpPrefix("10.0.0.0/8"),
                              *config::parseIpPrefix("fc00::/7")};
    const auto parsed = tun::parseRequest(tun::encodeRequest(request));
    ASSERT_TRUE(parsed) << parsed.error();
    // Compares the two encodings as text, so a field that encodeRequest leaves out would not be
    // noticed here.
    EXPECT_EQ(tun::encodeRequest(parsed.value()), tun::encodeRequest(request));

    // Most rows start with a valid "up" line, so it is the second line that gets them refused. The
    // helper is stricter than the profile parser: "auto-route=yes" fails here, though a profile
    // may say yes. The long device name has 19 characters, more than the 15 Linux allows.
    const char* refused[] = {
        "",
        "down\n",
        "up\ndevice=eth0;reboot\n",
        "up\ndevice=a-name-far-too-long\n",
        "up\nmtu=100\n",
        "up\ninet4=fdfe::1/126\n",
        "up\ninet4=10.0.0.1/32\n",
        "up\ninet4=10.9.0.1/24\n",   // a real network's range
        "up\ninet4=198.18.0.1/14\n", // wider than the range kept for the device
        "up\ninet4=172.20.0.1/30\n", // beside it
        "up\ninet6=2001:db8::1/1\n", // half of IPv6
        "up\ninet6=fdfe::1/15\n",    // wider than fdfe::/16
        "up\ninet6=fd00::1/126\n",   // another unique-local range
        "up\nexclude=everything\n",
        "up\nauto-route=yes\n",
        "up\ntable=254\n",
        "up\nno-equals-sign\n",
    };
    for (const char* text : refused)
        EXPECT_FALSE(tun::parseRequest(text)) << text;
    for (const char* text : {"up\ninet4=198.18.0.1/16\n", "up\ninet4=198.19.255.1/30\n",
                             "up\ninet6=fdfe:dcba:9876::1/126\n"})
        EXPECT_TRUE(tun::parseRequest(text)) << text;
    EXPECT_FALSE(tun::parseRequest("up\n" + std::string(tun::kMaxRequestBytes, 'x')));

    tun::HelperRequest clean; // what the core sends after a crash: no device asked for
    clean.clean = true;
    // A clean request must survive encoding and parsing although no device field was filled in.
    const auto cleanParsed = tun::parseRequest(tun::encodeRequest(clean));
    ASSERT_TRUE(cleanParsed) << cleanParsed.error();
    EXPECT_TRUE(cleanParsed->clean);
}

} // namespace
} // namespace clash
