#include "dns/dns_module.h"

#include "dns/domain_pattern.h"
#include "log/logger.h"
#include "proto/dns_message.h"

#include <random>

namespace clash::dns {
namespace {

using proto::dns::Rcode;
namespace wire = proto::dns;

constexpr uint32_t kFakeTtl = 1;
constexpr size_t kMaxCache = 4096;
constexpr size_t kMaxAnswered = 65536;

uint16_t randomId()
{
    thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<uint16_t>(random());
}

std::vector<uint8_t> bytesOf(const asio::ip::address& address)
{
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        return {b.begin(), b.end()};
    }
    const auto b = address.to_v6().to_bytes();
    return {b.begin(), b.end()};
}

asio::ip::address addressOfBytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() == 4)
        return asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
    asio::ip::address_v6::bytes_type b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return asio::ip::address_v6(b);
}

bool inPrefix(const asio::ip::address& address, const config::IpPrefix& prefix)
{
    const auto bytes = bytesOf(address);
    if ((bytes.size() == 16) != prefix.v6)
        return false;
    for (uint8_t bit = 0; bit < prefix.length; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((bytes[bit / 8] & mask) != (prefix.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

} // namespace

DnsModule::DnsModule(config::DnsConfig config, rules::HostsTable hosts,
                     std::shared_ptr<FakeIpPool> pool, const rules::GeoIp* geo,
                     std::shared_ptr<const void> owner)
    : m_config(std::move(config)), m_hosts(std::move(hosts)),
      m_pool(m_config.mode == config::DnsMode::FakeIp ? std::move(pool) : nullptr), m_geo(geo),
      m_owner(std::move(owner))
{}

bool DnsModule::isFakeAddress(const asio::ip::address& address) const
{
    return m_pool && address.is_v4() && m_pool->contains(address.to_v4());
}

bool DnsModule::fakeFor(const std::string& name) const
{
    if (!m_pool)
        return false;
    for (const auto& pattern : m_config.fakeIpFilter)
        if (matchesPattern(name, pattern))
            return false;
    return true;
}

net::awaitable<Message> DnsModule::answer(Message query)
{
    const auto question = wire::parseQuery(query);
    if (!question) {
        wire::Question empty;
        if (query.size() >= 2)
            empty.id = static_cast<uint16_t>((query[0] << 8) | query[1]);
        co_return wire::buildAnswer(empty, {}, 0, Rcode::FormErr);
    }
    const auto& q = *question;
    const bool address = q.type == wire::kTypeA || q.type == wire::kTypeAaaa;
    if (address && m_config.useHosts) {
        if (auto mapped = m_hosts.lookup(q.name)) {
            // An entry naming another domain answers with that domain's addresses.
            std::vector<asio::ip::address> found;
            if (mapped->address) {
                found.push_back(*mapped->address);
            } else if (auto resolved = co_await resolve(mapped->alias)) {
                found = resolved.value();
            }
            std::vector<std::vector<uint8_t>> addresses;
            for (const auto& one : found)
                if (one.is_v4() == (q.type == wire::kTypeA))
                    addresses.push_back(bytesOf(one));
            co_return wire::buildAnswer(q, addresses, kFakeTtl);
        }
    }
    if (address && fakeFor(q.name)) {
        if (q.type == wire::kTypeAaaa) // fake-ip is IPv4: no IPv6 answer, so clients use it
            co_return wire::buildAnswer(q, {}, kFakeTtl);
        const auto fake = m_pool->addressFor(q.name);
        co_return wire::buildAnswer(q, {bytesOf(fake)}, kFakeTtl);
    }
    if (q.type == wire::kTypeAaaa && !m_config.ipv6)
        co_return wire::buildAnswer(q, {}, 60);
    auto forwarded = co_await forward(q.name, q.type, query);
    if (!forwarded) {
        log::warning("dns: " + q.name + ": " + forwarded.error());
        co_return wire::buildAnswer(q, {}, 0, Rcode::ServFail);
    }
    co_return wire::withId(forwarded.value(), q.id);
}

net::awaitable<Result<std::vector<asio::ip::address>>> DnsModule::resolve(std::string name)
{
    using R = Result<std::vector<asio::ip::address>>;
    asio::error_code literalError;
    const auto literal = asio::ip::make_address(name, literalError);
    if (!literalError)
        co_return std::vector{literal};
    if (auto mapped = m_hosts.lookup(name)) {
        if (mapped->address)
            co_return std::vector{*mapped->address};
        name = mapped->alias; // resolved in the entry's place
    }
    std::vector<asio::ip::address> addresses;
    std::string lastError = "no address for " + name;
    std::vector<uint16_t> types{wire::kTypeA};
    if (m_config.ipv6)
        types.push_back(wire::kTypeAaaa);
    for (const uint16_t type : types) {
        auto answer = co_await forward(name, type, wire::buildQuery(randomId(), name, type));
        const auto parsed = answer ? wire::parseAnswer(answer.value()) : std::nullopt;
        if (!answer)
            lastError = answer.error();
        if (parsed)
            for (const auto& record : parsed->addresses)
                addresses.push_back(addressOfBytes(record.address));
    }
    if (addresses.empty())
        co_return R::failure("cannot resolve " + name + ": " + lastError);
    co_return addresses;
}

net::awaitable<Result<Message>> DnsModule::forward(std::string name, uint16_t type, Message query)
{
    const auto key = std::make_pair(name, type);
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_cache.find(key);
            found != m_cache.end() && found->second.expires > std::chrono::steady_clock::now())
            co_return found->second.answer;
    }
    auto answer = co_await ask(serversFor(name), query);
    if (answer && !m_config.fallback.empty() && wantsFallback(name, answer.value())) {
        auto fallback = co_await ask(m_config.fallback, query);
        if (fallback) {
            remember(name, fallback.value());
            co_return fallback;
        }
    }
    if (answer)
        remember(name, answer.value());
    co_return answer;
}

void DnsModule::remember(const std::string& name, const Message& answer)
{
    const auto parsed = wire::parseAnswer(answer);
    if (!parsed || parsed->rcode != Rcode::NoError)
        return;
    uint32_t ttl = 3600;
    for (const auto& record : parsed->addresses)
        ttl = std::min(ttl, record.ttl);
    std::lock_guard lock(m_mutex);
    if (m_cache.size() >= kMaxCache)
        m_cache.clear();
    const uint16_t answered =
        parsed->addresses.empty()
            ? 0
            : (parsed->addresses.front().address.size() == 4 ? wire::kTypeA : wire::kTypeAaaa);
    if (answered)
        m_cache[{name, answered}] = {answer, std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(std::max<uint32_t>(ttl, 1))};
    if (m_config.mode == config::DnsMode::RedirHost) {
        if (m_answered.size() >= kMaxAnswered)
            m_answered.clear();
        for (const auto& record : parsed->addresses)
            m_answered[addressOfBytes(record.address)] = name;
    }
}

const std::vector<config::NameServer>& DnsModule::serversFor(const std::string& name) const
{
    for (const auto& [pattern, servers] : m_config.nameserverPolicy)
        if (matchesPattern(name, pattern))
            return servers;
    return m_config.nameserver;
}

bool DnsModule::wantsFallback(const std::string& name, const Message& answer) const
{
    for (const auto& pattern : m_config.fallbackDomain)
        if (matchesPattern(name, pattern))
            return true;
    const auto parsed = wire::parseAnswer(answer);
    if (!parsed)
        return true;
    for (const auto& record : parsed->addresses) {
        const auto address = addressOfBytes(record.address);
        for (const auto& range : m_config.fallbackIpCidr)
            if (inPrefix(address, range))
                return true;
        if (m_config.fallbackGeoIp && m_geo) {
            const auto country = m_geo->countryOf(address);
            if (country && *country != m_config.fallbackGeoIpCode)
                return true;
        }
    }
    return false;
}

net::awaitable<std::optional<asio::ip::address>>
DnsModule::addressOf(const config::NameServer& server)
{
    asio::error_code ec;
    const auto literal = asio::ip::make_address(server.host, ec);
    if (!ec)
        co_return literal;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_serverAddresses.find(server.host); found != m_serverAddresses.end())
            co_return found->second;
    }
    // Names of nameservers are found through the default nameservers only
    // (IP addresses), never through the module itself.
    for (const auto& bootstrap : m_config.defaultNameserver) {
        const auto address = asio::ip::make_address(bootstrap.host, ec);
        if (ec)
            continue;
        auto answer = co_await exchange(bootstrap, address,
                                        wire::buildQuery(randomId(), server.host, wire::kTypeA));
        const auto parsed = answer ? wire::parseAnswer(answer.value()) : std::nullopt;
        if (parsed && !parsed->addresses.empty()) {
            const auto found = addressOfBytes(parsed->addresses.front().address);
            std::lock_guard lock(m_mutex);
            m_serverAddresses[server.host] = found;
            co_return found;
        }
    }
    co_return std::nullopt;
}

net::awaitable<Result<Message>> DnsModule::ask(const std::vector<config::NameServer>& servers,
                                               Message query)
{
    std::string failures;
    for (const auto& server : servers) {
        const auto address = co_await addressOf(server);
        if (!address) {
            failures += (failures.empty() ? "" : "; ") + server.text + ": address unknown";
            continue;
        }
        auto answer = co_await exchange(server, *address, query);
        if (answer)
            co_return answer;
        failures += (failures.empty() ? "" : "; ") + answer.error();
    }
    co_return Result<Message>::failure(failures.empty() ? "no nameserver" : failures);
}

std::optional<DnsModule::Mapping> DnsModule::reverse(const asio::ip::address& address) const
{
    if (m_pool && address.is_v4() && m_pool->contains(address.to_v4())) {
        if (auto name = m_pool->nameFor(address.to_v4()))
            return Mapping{*name, true};
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (auto found = m_answered.find(address); found != m_answered.end())
        return Mapping{found->second, false};
    return std::nullopt;
}

} // namespace clash::dns
