// The DNS listener seen from the LAN: a second network namespace plays
// another machine on the client's network.
#include "engine/engine.h"
#include "netns_lab.h"
#include "proto/dns_message.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace clash::test {
namespace {

namespace wire = proto::dns;
constexpr uint16_t kDnsPort = 1053;
constexpr const char* kClientAddress = "198.51.100.1"; // the client's side of the link

// Whether a query to address:kDnsPort, sent from inside ns, gets an answer.
bool answeredFrom(NetnsLab& lab, const std::string& ns, const std::string& address)
{
    // Written by the asker thread and read only after the join, so it needs no lock.
    bool answered = false;
    // The namespace is entered on a short-lived thread, so the test's own thread stays where it
    // was.
    std::thread asker([&] {
        if (!lab.enter(&ns))
            return;
        asio::io_context io;
        asio::ip::udp::socket socket(io, asio::ip::udp::v4());
        const timeval limit{2, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Connecting a UDP socket makes the kernel report a port-unreachable reply as a receive
        // error, which is how a closed port shows up here.
        socket.connect({asio::ip::make_address(address), kDnsPort});
        socket.send(asio::buffer(wire::buildQuery(5, "lan.example", wire::kTypeA)));
        std::vector<uint8_t> reply(512);
        asio::error_code ec;
        reply.resize(socket.receive(asio::buffer(reply), 0, ec));
        const auto parsed = ec ? std::nullopt : wire::parseAnswer(reply);
        // A reply without addresses, or with another id, counts as no answer.
        answered = parsed && parsed->id == 5 && !parsed->addresses.empty();
    });
    asker.join();
    return answered;
}

TEST(DnsLan, TheListenerAnswersTheLanOnlyWhenAllowed)
{
    if (const auto why = NetnsLab::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    NetnsLab lab;
    ASSERT_TRUE(lab.ok()) << "cannot create the test namespaces";
    struct Case
    {
        const char* general;
        bool lan;
    };
    const Case cases[] = {
        {"allow-lan: false\n", false},
        {"", false},
        {"allow-lan: true\n", true},
        {"allow-lan: true\nbind-address: 127.0.0.1\n", false},
        {"allow-lan: true\nbind-address: 198.51.100.1\n", true},
    };
    for (const auto& c : cases) {
        TempDir home;
        std::unique_ptr<engine::Engine> engine;
        // The engine's threads are born in the client namespace.
        std::thread starter([&] {
            // A failed ASSERT leaves only this lambda; engine then stays null and the check after
            // the join stops the test.
            ASSERT_TRUE(lab.enter(&lab.client()));
            engine = std::make_unique<engine::Engine>();
            engine->setHome(home.path());
            const auto profile =
                std::string(c.general) +
                "dns:\n  enable: true\n  listen: 0.0.0.0:" + std::to_string(kDnsPort) +
                "\n  enhanced-mode: fake-ip\n  nameserver: [127.0.0.1]\n"
                "rules:\n  - MATCH,DIRECT\n";
            const auto status = engine->startFile(home.write("config.yaml", profile));
            ASSERT_TRUE(status.ok()) << status.error();
        });
        starter.join();
        ASSERT_TRUE(engine) << c.general;
        const bool local = c.lan && std::string(c.general).find("198.51") != std::string::npos;
        if (!local) {
            EXPECT_TRUE(answeredFrom(lab, lab.client(), "127.0.0.1")) << c.general;
        }
        EXPECT_EQ(answeredFrom(lab, lab.server(), kClientAddress), c.lan) << c.general;
        // Each round listens on the same port, so this engine must be gone before the next one
        // starts.
        engine.reset();
    }
}

} // namespace
} // namespace clash::test
