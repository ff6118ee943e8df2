#include "process/owner_lookup.h"
#include "process/proc_socket_table.h"

#include <asio.hpp>
#include <bit>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace clash::process {
namespace {

// A table shaped as the kernel writes it: heading, padded columns, a
// listening socket and two connections between the same two addresses.
const char* const kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1EDE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "41000 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:A2C4 0100007F:1EDE 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "41001 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:1EDE 0100007F:A2C4 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "41002 1 0000000000000000 20 4 30 10 -1\n";

TEST(ProcSocketTable, FindsTheSocketByItsOwnEndAndItsPeerPort)
{
    const std::pair<std::optional<uint16_t>, std::optional<uint64_t>> clientCases[] = {
        {7902, 41001},          // 0x1EDE: the client connected to our port
        {std::nullopt, 41001},  // UDP: the own end alone
        {8080, std::nullopt},   // another peer port
    };
    for (const auto& [peer, inode] : clientCases)
        EXPECT_EQ(findSocketInode(kTable, "0100007F:A2C4", peer), inode);
    EXPECT_EQ(findSocketInode(kTable, "0100007F:1EDE", 41668), std::optional<uint64_t>(41002));
    EXPECT_EQ(findSocketInode(kTable, "0200007F:A2C4", std::nullopt), std::nullopt);
    EXPECT_EQ(findSocketInode("", "0100007F:A2C4", std::nullopt), std::nullopt);
    EXPECT_EQ(findSocketInode("heading only", "0100007F:A2C4", std::nullopt), std::nullopt);
}

TEST(ProcSocketTable, WritesAddressesAsTheKernelDoes)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the expected texts are those of a little-endian machine";
    const auto v4 = asio::ip::make_address("127.0.0.1");
    EXPECT_EQ(procAddress(v4, 8080, false), "0100007F:1F90");
    EXPECT_EQ(procAddress(v4, 443, true), "0000000000000000FFFF00000100007F:01BB");
    EXPECT_EQ(procAddress(asio::ip::make_address("::1"), 53, true),
              "00000000000000000000000001000000:0035");
}

// A real loopback connection of this very process: its socket is found in
// /proc/net and traced back to this program.
TEST(OwnerLookup, FindsThisProgramBehindItsOwnConnection)
{
    asio::io_context context;
    asio::ip::tcp::acceptor listener(context, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(context);
    client.connect(listener.local_endpoint());
    asio::ip::tcp::socket accepted = listener.accept();

    const auto lookup = makeOwnerLookup();
    const auto source = client.local_endpoint();
    const auto owner = lookup->find(rules::Network::Tcp, source.address(), source.port(),
                                    listener.local_endpoint().port());
    ASSERT_TRUE(owner) << "no owner found for port " << source.port();
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(owner->path, self.string());
    EXPECT_EQ(owner->name, self.filename().string());

    // The far end (our listener's side) is not the client's socket.
    EXPECT_FALSE(lookup->find(rules::Network::Tcp, source.address(), source.port(), 1));
    // A client from elsewhere has no socket here.
    EXPECT_FALSE(lookup->find(rules::Network::Tcp, asio::ip::make_address("192.0.2.7"),
                              source.port(), listener.local_endpoint().port()));
}

} // namespace
} // namespace clash::process
