/*
 * Names the local program behind a client's address and port by joining two parts of /proc. A
 * lookup first checks that the source address belongs to this machine, then turns address and port
 * into a socket inode through the tables in /proc/net, and last searches the processes' fd folders
 * for a link to that inode. Answers, recently found pids and this machine's addresses are cached
 * in one object behind one mutex, which is not held while the socket tables are read.
 */
#include "process/owner_lookup.h"
#include "process/proc_socket_table.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace clash::process {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answer is kept: a UDP client's datagrams to new destinations
// are decided one by one, all from the same socket.
constexpr auto kCacheFor = std::chrono::seconds(2);
constexpr size_t kRecentOwners = 16;
// How long the list of this machine's own addresses is trusted.
constexpr auto kAddressesFor = std::chrono::seconds(5);

// Reads through to the end of the stream instead of asking for a size, since files under /proc
// report a size of 0. A file that cannot be opened gives an empty string, which the callers treat
// as nothing found.
std::string readWhole(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool isNumber(const char* name)
{
    // The first test is needed because all_of is true for an empty range.
    return *name &&
           std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether one of the process's open files is the socket ("socket:[inode]").
bool holdsSocket(int pid, std::string_view wanted)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false; // gone, or another user's
    bool found = false;
    // Room for "socket:[" plus the 20 digits of the largest 64-bit inode plus "]", 29 characters.
    // A longer link is cut to 64 and so cannot equal the wanted text.
    char target[64];
    while (const dirent* entry = readdir(dir)) {
        // Leaves out "." and "..", the entries that are not descriptors.
        if (!isNumber(entry->d_name))
            continue;
        // readlinkat writes no terminating zero, so the comparison below goes by the returned
        // length. A descriptor closed since readdir gives -1 and is passed over.
        const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == wanted) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::vector<asio::ip::address> ownAddresses()
{
    std::vector<asio::ip::address> addresses;
    ifaddrs* list = nullptr;
    // On failure the list stays empty, and isThisMachine then accepts loopback sources only until
    // the next refresh.
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        // An interface without an address is listed with a null pointer here.
        if (!at->ifa_addr)
            continue;
        if (at->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            addresses.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (at->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in->sin6_addr.s6_addr, bytes.size());
            addresses.push_back(asio::ip::address_v6(bytes, in->sin6_scope_id));
        }
    }
    freeifaddrs(list);
    return addresses;
}

// Prefers the exe link, which gives both path and name. Where it cannot be read, only the name
// from comm is known and the path stays empty.
std::optional<ProcessInfo> describe(int pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    char path[4096];
    const ssize_t n = readlink((base + "/exe").c_str(), path, sizeof path - 1);
    ProcessInfo info;
    if (n > 0) {
        info.path.assign(path, static_cast<size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)"; // replaced since it started
        // The kernel appends this mark to the link text: "/usr/bin/curl (deleted)" becomes
        // "/usr/bin/curl", so the name is still "curl".
        if (info.path.ends_with(kDeleted))
            info.path.resize(info.path.size() - kDeleted.size());
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text as
        // the name.
        info.name = info.path.substr(info.path.rfind('/') + 1);
    } else {
        info.name = readWhole((base + "/comm").c_str()); // shortened to 15 bytes by the kernel
        while (!info.name.empty() && info.name.back() == '\n')
            info.name.pop_back();
    }
    if (info.name.empty())
        return std::nullopt;
    return info;
}

class ProcOwnerLookup final : public OwnerLookup
{
public:
    // Misses are cached as well as hits, so a socket that was not found is not searched for again
    // within kCacheFor. Two threads missing the same key may both read the tables; the later one
    // overwrites the answer.
    std::optional<ProcessInfo> find(rules::Network network, const asio::ip::address& source,
                                    uint16_t sourcePort, uint16_t inboundPort) override
    {
        // Only a client on this machine has a socket to find; reading the
        // socket tables is the costly part, so others are not looked for.
        if (!isThisMachine(source))
            return std::nullopt;
        const std::string key = std::to_string(static_cast<int>(network)) + " " +
                                source.to_string() + " " + std::to_string(sourcePort) + " " +
                                std::to_string(inboundPort);
        {
            std::lock_guard lock(m_mutex);
            if (const auto it = m_answers.find(key);
                it != m_answers.end() && Clock::now() - it->second.at < kCacheFor)
                return it->second.info;
        }
        const auto inode = socketInode(network, source, sourcePort, inboundPort);
        // Held through the walk of /proc, because ownerOf reorders m_recent; other lookups wait
        // here meanwhile.
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        prune(now);
        const int pid = inode ? ownerOf("socket:[" + std::to_string(*inode) + "]") : -1;
        Answer answer{pid > 0 ? describe(pid) : std::nullopt, now};
        m_answers[key] = answer;
        return answer.info;
    }

private:
    bool isThisMachine(asio::ip::address address)
    {
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        if (address.is_loopback())
            return true;
        // Released on return, before find() locks the same non-recursive mutex itself.
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // The explicit test for "never filled" matters because a steady clock may start near zero,
        // when the age alone could look fresh.
        if (m_addressesAt == Clock::time_point() || now - m_addressesAt >= kAddressesFor) {
            m_addresses = ownAddresses();
            m_addressesAt = now;
        }
        // IPv6 is compared by bytes only: the listed addresses carry a scope id, and operator==
        // would tell fe80::1%2 from fe80::1.
        return std::any_of(m_addresses.begin(), m_addresses.end(), [&](const auto& own) {
            return own.is_v6() == address.is_v6() &&
                   (own.is_v4() ? own.to_v4() == address.to_v4()
                                : own.to_v6().to_bytes() == address.to_v6().to_bytes());
        });
    }

    struct Answer
    {
        std::optional<ProcessInfo> info;
        Clock::time_point at;
    };

    // Touches no members, which is why find() may call it without the lock. The remote port
    // narrows the match for TCP only.
    static std::optional<uint64_t> socketInode(rules::Network network,
                                               const asio::ip::address& source, uint16_t port,
                                               uint16_t inboundPort)
    {
        const bool tcp = network == rules::Network::Tcp;
        const std::optional<uint16_t> remote =
            tcp ? std::optional<uint16_t>(inboundPort) : std::nullopt;
        asio::ip::address plain = source;
        if (source.is_v6() && source.to_v6().is_v4_mapped())
            plain = asio::ip::make_address_v4(asio::ip::v4_mapped, source.to_v6());
        if (plain.is_v4()) {
            const std::string table = readWhole(tcp ? "/proc/net/tcp" : "/proc/net/udp");
            if (auto inode = findSocketInode(table, procAddress(plain, port, false), remote))
                return inode;
        }
        // A dual-stack client socket lists even its IPv4 connections here.
        const std::string table = readWhole(tcp ? "/proc/net/tcp6" : "/proc/net/udp6");
        return findSocketInode(table, procAddress(plain, port, true), remote);
    }

    // Programs that opened connections lately are searched first: a browser
    // opens many, and a full walk of /proc is the slow part.
    int ownerOf(const std::string& socket)
    {
        // A pid whose process has exited fails holdsSocket and simply stays until newer ones push
        // it out.
        for (auto it = m_recent.begin(); it != m_recent.end(); ++it) {
            if (holdsSocket(*it, socket)) {
                // Copied before the erase, which invalidates the iterator.
                const int pid = *it;
                m_recent.erase(it);
                m_recent.push_front(pid);
                return pid;
            }
        }
        DIR* proc = opendir("/proc");
        if (!proc)
            return -1;
        int owner = -1;
        while (const dirent* entry = readdir(proc)) {
            // The first process found with the socket wins, even if several share it after a fork.
            if (isNumber(entry->d_name) && holdsSocket(std::atoi(entry->d_name), socket)) {
                owner = std::atoi(entry->d_name);
                break;
            }
        }
        closedir(proc);
        if (owner > 0) {
            m_recent.push_front(owner);
            if (m_recent.size() > kRecentOwners)
                m_recent.pop_back();
        }
        return owner;
    }

    void prune(Clock::time_point now)
    {
        // Expired answers are swept only from 256 entries on, so small caches cost no scan. Fresh
        // ones survive, so the map can grow past that number.
        if (m_answers.size() < 256)
            return;
        std::erase_if(m_answers,
                      [now](const auto& item) { return now - item.second.at >= kCacheFor; });
    }

    // Guards every field below.
    std::mutex m_mutex;
    // By network, source and inbound port: a UDP client asks once per
    // destination, and the socket tables are costly to read.
    std::unordered_map<std::string, Answer> m_answers;
    // Pids, latest match first, at most kRecentOwners of them.
    std::deque<int> m_recent;
    std::vector<asio::ip::address> m_addresses;
    Clock::time_point m_addressesAt;
};

} // namespace

std::unique_ptr<OwnerLookup> makeOwnerLookup()
{
    return std::make_unique<ProcOwnerLookup>();
}

} // namespace clash::process
