// The privileged helper from outside: the real binary, run as root in a
// network namespace this test creates, fed requests as the core sends them;
// what it did is read back with `ip`.
#include "tun/fd_passing.h"
#include "tun/helper_client.h"
#include "tun/netns_lab.h"
#include "tun/routing.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clash::test {
namespace {

using namespace std::chrono_literals;

// One helper process, started the way the core starts it (a socket pair on
// its standard input) in the calling thread's network namespace, and its
// first answer.
class Helper
{
public:
    explicit Helper(const std::string& request)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        char* argv[] = {const_cast<char*>(CORVEL_TUN_HELPER_PATH), nullptr};
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        m_socket = pair[0];
        m_answer = "(no answer)";
        std::string answer;
        if (m_pid > 0 && tun::sendMessage(m_socket, request) &&
            tun::receiveMessage(m_socket, answer, m_device, 20000) == tun::Received::Message)
            m_answer = answer;
    }
    ~Helper()
    {
        closeDevice();
        ::close(m_socket);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const std::string& answer() const { return m_answer; }
    bool up() const { return m_answer.starts_with("ok ") && m_device >= 0; }

    std::string down()
    {
        std::string answer = "(no answer)";
        int fd = -1;
        if (tun::sendMessage(m_socket, "down"))
            tun::receiveMessage(m_socket, answer, fd, 20000);
        return answer;
    }
    // As if killed by the system: nothing of it gets to clean up.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    void closeDevice()
    {
        if (m_device >= 0)
            ::close(m_device);
        m_device = -1;
    }

private:
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_device = -1;
    std::string m_answer;
};

class TunHelper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = NetnsLab::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        ::setenv("CORVEL_TUN_HELPER", CORVEL_TUN_HELPER_PATH, 1);
        m_lab = std::make_unique<NetnsLab>();
        ASSERT_TRUE(m_lab->ok()) << "cannot create the test namespaces";
        ASSERT_TRUE(m_lab->enter(&m_lab->client()));
    }

    void TearDown() override
    {
        if (m_lab)
            m_lab->enter(nullptr);
    }

    bool ip(const std::string& arguments) const
    {
        return m_lab->run(m_lab->client(), {"sh", "-c", "ip " + arguments}).exitCode == 0;
    }
    // Every device, address, rule and route of the client namespace.
    std::string hostState() const
    {
        const auto links = m_lab->run(m_lab->client(), {"ip", "-o", "link"}).output;
        const auto addresses = m_lab->run(m_lab->client(), {"ip", "-o", "addr"}).output;
        const auto routes6 =
            m_lab->run(m_lab->client(), {"ip", "-6", "route", "show", "table", "all"}).output;
        return links + "--\n" + addresses + "--\n" + m_lab->clientRouting() + "--\n" + routes6;
    }

    std::unique_ptr<NetnsLab> m_lab;
};

TEST_F(TunHelper, RefusesAddressesOutsideTheDeviceRangesOrTakenByTheHost)
{
    // Networks the host already has, on a device of its own with IPv6 but no
    // automatic addresses to race with the comparisons; IPv6 also on devices
    // created later, so that nothing but the checks can refuse an address.
    ASSERT_TRUE(ip("link add hostnet type veth peer name hostpeer && "
                   "ip link set hostnet addrgenmode none && "
                   "sysctl -qw net.ipv6.conf.hostnet.disable_ipv6=0 && "
                   "ip addr add 10.9.0.2/24 dev hostnet && ip addr add 198.18.7.1/24 dev hostnet "
                   "&& ip addr add fdfe:1::1/64 dev hostnet nodad && ip link set hostnet up && "
                   "ip link set hostpeer up && ip route add 172.19.4.0/24 dev hostnet && "
                   "sysctl -qw net.ipv6.conf.default.disable_ipv6=0"));
    struct Case
    {
        const char* line;
        const char* named; // in the refusal
    };
    const Case refused[] = {
        {"inet4=10.9.0.1/24", "10.9.0.1/24"},     // a real network's range
        {"inet6=2001:db8::1/1", "2001:db8::1/1"}, // half of IPv6
        {"inet4=198.18.0.1/14", "198.18.0.1/14"}, // wider than the range
        {"inet4=198.18.0.1/16", "198.18.7.1/24"}, // covers an address of the host
        {"inet4=198.18.7.9/30", "198.18.7.1/24"}, // inside one
        {"inet4=172.19.0.1/16", "172.19.4.0/24"}, // covers a route of the host
        {"inet6=fdfe::1/16", "fdfe:1::1/64"},     // covers an IPv6 network of the host
    };
    const std::string before = hostState();
    for (const auto& c : refused) {
        Helper helper(std::string("up\nauto-route=0\n") + c.line + "\n");
        EXPECT_TRUE(helper.answer().starts_with("error ")) << c.line << ": " << helper.answer();
        EXPECT_NE(helper.answer().find(c.named), std::string::npos)
            << c.line << ": " << helper.answer();
        EXPECT_EQ(hostState(), before) << c.line;
    }

    Helper beside("up\ninet4=198.18.0.1/30\n"); // next to the host's 198.18.7.0/24: fine
    EXPECT_TRUE(beside.up()) << beside.answer();
    EXPECT_EQ(beside.down(), "ok down");
}

TEST_F(TunHelper, RefusesADeviceThatExistsAndLeavesItAsItWas)
{
    // Another program's persistent TUN device, with settings of its own.
    ASSERT_TRUE(ip("tuntap add dev vpn0 mode tun && ip link set vpn0 mtu 1400 && "
                   "ip addr add 192.0.2.1/30 dev vpn0"));
    const std::string veth = "v" + m_lab->client();
    const std::string before = hostState();
    for (const std::string& name : {std::string("vpn0"), veth}) {
        Helper helper("up\ndevice=" + name + "\n");
        EXPECT_TRUE(helper.answer().starts_with("error ")) << name << ": " << helper.answer();
        EXPECT_NE(helper.answer().find(name + " already exists"), std::string::npos)
            << helper.answer();
        EXPECT_EQ(hostState(), before) << name;
    }
}

TEST_F(TunHelper, OversizedRequestGetsAnAnswerThatSaysSo)
{
    std::string request = "up\n";
    while (request.size() <= tun::kMaxRequestBytes)
        request += "exclude=fdfe:dcba:9876:5432:1234:5678:9abc:def0/128\n";
    Helper helper(request);
    EXPECT_EQ(helper.answer(), "error the request is larger than " +
                                   std::to_string(tun::kMaxRequestBytes) + " bytes");

    // The core names the problem before starting the helper at all.
    tun::DeviceRequest device;
    device.inet4 = *config::parseInterfaceAddress("198.18.0.1/30");
    for (int i = 0; i < 400; ++i)
        device.exclude.push_back(
            *config::parseIpPrefix("fdfe:dcba:9876:5432::" + std::to_string(1000 + i) + "/128"));
    tun::HelperClient client;
    const auto up = client.up(device);
    ASSERT_FALSE(up);
    EXPECT_NE(up.error().find("more than the helper takes"), std::string::npos) << up.error();
}

// Another program's route in a table of our number and its rules at our
// priorities, present before TUN mode starts.
class ForeignRouting : public TunHelper
{
protected:
    void SetUp() override
    {
        TunHelper::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string veth = "v" + m_lab->client();
        ASSERT_TRUE(ip("route add 192.0.2.0/24 dev " + veth +
                       " table 2468 && "
                       "ip rule add priority 9100 to 192.0.2.0/24 lookup 2468 protocol static"));
        m_baseline = m_lab->clientRouting();
    }

    std::string m_baseline;
};

TEST_F(ForeignRouting, SurvivesSwitchingOffAndTheCleanUpAfterACrash)
{
    {
        Helper helper("up\n");
        ASSERT_TRUE(helper.up()) << helper.answer();
        EXPECT_TRUE(tun::helperAlive());
        EXPECT_NE(m_lab->clientRouting(), m_baseline);
        EXPECT_EQ(helper.down(), "ok down");
        helper.closeDevice(); // as the core does after "down"
        EXPECT_EQ(m_lab->clientRouting(), m_baseline);
    }
    EXPECT_FALSE(tun::helperAlive());

    Helper killed("up\n");
    ASSERT_TRUE(killed.up()) << killed.answer();
    killed.kill();
    killed.closeDevice();
    ASSERT_TRUE(tun::hasOurRouting()) << "nothing was left behind to test with";
    EXPECT_FALSE(tun::helperAlive());
    const auto cleaned = tun::HelperClient::cleanStale();
    EXPECT_TRUE(cleaned) << cleaned.error();
    EXPECT_EQ(m_lab->clientRouting(), m_baseline);
}

TEST_F(ForeignRouting, PlanFailingHalfwayIsUndone)
{
    // Another program's default route in the table: the helper has set up
    // the device and added every rule when adding its own route fails.
    ASSERT_TRUE(ip("route add unreachable default table 2468"));
    const std::string before = hostState();
    Helper helper("up\n");
    EXPECT_NE(helper.answer().find("another program keeps a default route in table"),
              std::string::npos)
        << helper.answer();
    EXPECT_EQ(hostState(), before);
    EXPECT_EQ(m_lab->run(m_lab->client(), {"ip", "-o", "link", "show", "type", "tun"}).output, "");
}

// A local user who binds a name of their choice before the helper starts.
pid_t startSquatter(int ready)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char name[] = "\0corvel-tun-helper"; // the name an earlier helper claimed
    std::memcpy(address.sun_path, name, sizeof name - 1);
    const bool squatted =
        ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name - 1)) == 0 &&
        ::listen(fd, 1) == 0;
    // Nor can that user take the name a helper holds now.
    const bool created = ::mkdir("/run/corvel-tun-helper/squat", 0755) == 0;
    const char answer = squatted && !created ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready, &answer, 1);
    ::pause();
    ::_exit(0);
}

TEST_F(TunHelper, AnotherUserCannotHoldTheNamespace)
{
    {
        Helper first("clean\n"); // creates the helper's folder, if this is the first run
        EXPECT_EQ(first.answer(), "ok clean");
    } // and has ended
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = startSquatter(ready[1]);
    ASSERT_GT(squatter, 0);
    char squatted = 0;
    EXPECT_EQ(::read(ready[0], &squatted, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(squatted, 'y');

    Helper helper("up\n");
    EXPECT_TRUE(helper.up()) << helper.answer();
    // Only one helper holds a namespace, even for a clean-up.
    for (const char* request : {"up\n", "clean\n"}) {
        Helper second(request);
        EXPECT_EQ(second.answer(), "error TUN mode is already on in another Corvel Pro core");
    }
    EXPECT_TRUE(tun::hasOurRouting());
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST(TunHelperPolicy, AsksForAnAdministratorEveryTime)
{
    std::ifstream file(CORVEL_TUN_POLICY_PATH);
    const std::string policy(std::istreambuf_iterator<char>(file), {});
    for (const char* key : {"allow_any", "allow_inactive", "allow_active"}) {
        const std::string element = std::string("<") + key + ">auth_admin</" + key + ">";
        EXPECT_NE(policy.find(element), std::string::npos) << key;
    }
}

} // namespace
} // namespace clash::test
