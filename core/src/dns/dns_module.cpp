/*
 * Answers DNS queries from the hosts table, the fake-ip pool or the nameservers, whichever applies
 * first. Queries come in through answer and respond; whatever needs a nameserver goes through
 * forward, which tries the cache, merges identical queries and lets the first of them run lookUp.
 * Resolving a name to addresses joins the same path at forward and so never yields a fake address.
 * The maps filled along the way share m_mutex, which is not held across a co_await.
 */
#include "dns/dns_module.h"

#include "dns/domain_pattern.h"
#include "dns/on_exit.h"
#include "log/logger.h"
#include "proto/dns_message.h"

namespace clash::dns {
namespace {

using proto::dns::Rcode;
namespace wire = proto::dns;

// One second, so that clients ask again soon and hardly hold on to an address whose mapping has
// changed.
constexpr uint32_t kFakeTtl = 1;
constexpr size_t kMaxAnswered = 65536;
// What the core offers its nameservers over UDP (the size that avoids
// fragmentation on common paths).
constexpr uint16_t kUpstreamUdpSize = 1232;
// How long a query waits for an identical one already in flight: the
// longest the leader can take over a few nameservers and the fallback.
constexpr auto kFlightWait = std::chrono::seconds(30);
constexpr size_t kLargestMessage = 65535;

// 4 or 16 bytes in network order; the length alone tells the family, and inPrefix and
// addressOfBytes go by it.
std::vector<uint8_t> bytesOf(const asio::ip::address& address)
{
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        return {b.begin(), b.end()};
    }
    const auto b = address.to_v6().to_bytes();
    return {b.begin(), b.end()};
}

// Expects 4 or 16 bytes: any size other than 4 is copied into the 16 bytes of an IPv6 address.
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

wire::Question questionFor(std::string name, uint16_t type)
{
    wire::Question q;
    q.name = std::move(name);
    q.type = type;
    return q;
}

// The records of an upstream answer that answer question; an answer to
// another question is refused (the transports check this too).
Result<AnswerCache::Entry> entryOf(const Message& answer, const wire::Question& question)
{
    const auto response = wire::parseResponse(answer);
    if (!response || !response->question || !wire::sameQuestion(*response->question, question))
        return Result<AnswerCache::Entry>::failure("malformed answer");
    return AnswerCache::Entry{response->rcode(), wire::answering(question, response->answers),
                              response->flags};
}

} // namespace

// The pool is kept only in fake-ip mode, so a set m_pool is also the test for that mode. The
// initializer reads the mode from m_config, since the parameter has been moved from by then.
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
    // The filter lists exceptions: one matching pattern is enough for a name to get its real
    // addresses.
    for (const auto& pattern : m_config.fakeIpFilter)
        if (matchesPattern(name, pattern))
            return false;
    return true;
}

net::awaitable<Message> DnsModule::answer(Message query, Asker asker)
{
    const auto question = wire::parseQuery(query);
    if (!question)
        co_return wire::buildFormatError(query);
    // respond takes both arguments by reference; they live in this frame, which waits until it is
    // done.
    const Message reply = co_await respond(*question, asker);
    // Over UDP an answer larger than the asker takes is cut to its header
    // and question: no answer is ever much larger than its query.
    co_return wire::fitTo(reply, asker.overUdp ? question->udpSize : kLargestMessage);
}

// The first rule that applies decides. Hosts come before fake-ip so that a mapped name keeps its
// own address, and fake-ip comes before the IPv6 switch and the nameservers.
net::awaitable<Message> DnsModule::respond(const wire::Question& q, const Asker& asker)
{
    const bool address = q.type == wire::kTypeA || q.type == wire::kTypeAaaa;
    if (q.qclass != wire::kClassIn)
        co_return wire::buildAnswer(q, {}, 0, Rcode::Refused);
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
            // Only the family asked for is returned. A name mapped to IPv4 alone, or an alias that
            // did not resolve, gets an answer without records and is not sent upstream.
            for (const auto& one : found)
                if (one.is_v4() == (q.type == wire::kTypeA))
                    addresses.push_back(bytesOf(one));
            co_return wire::buildAnswer(q, addresses, kFakeTtl);
        }
    }
    if (address && fakeFor(q.name)) {
        if (q.type == wire::kTypeAaaa) // fake-ip is IPv4: no IPv6 answer, so clients use it
            co_return wire::buildAnswer(q, {}, kFakeTtl);
        const auto fake = m_pool->addressFor(q.name, kFakeTtl);
        if (!fake) // every address is held: failing beats taking one over
            co_return wire::buildAnswer(q, {}, 0, Rcode::ServFail);
        co_return wire::buildAnswer(q, {bytesOf(*fake)}, kFakeTtl);
    }
    if (q.type == wire::kTypeAaaa && !m_config.ipv6)
        co_return wire::buildAnswer(q, {}, 60);
    // Only what waits on a nameserver is bounded: local answers cost nothing.
    const auto ticket = m_limits.admit(asker.source);
    // The ticket is a local of this coroutine and so is held throughout the wait on the
    // nameservers.
    if (!ticket)
        co_return wire::buildAnswer(q, {}, 0, Rcode::Refused);
    auto forwarded = co_await forward(q);
    if (!forwarded) {
        log::warning("dns: " + q.name + ": " + forwarded.error());
        co_return wire::buildAnswer(q, {}, 0, Rcode::ServFail);
    }
    const auto& entry = forwarded.value();
    co_return wire::buildResponse(q, entry.records, entry.rcode, entry.flags);
}

// A literal address comes back without any query. The hosts table is consulted here whatever
// useHosts says, and an alias goes straight to the nameservers without a second lookup in the
// table.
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
    // IPv4 is asked for first and so leads the list. If one family fails the other still counts;
    // the error is reported only when neither gave an address.
    for (const uint16_t type : types) {
        auto answer = co_await forward(questionFor(name, type));
        if (!answer) {
            lastError = answer.error();
            continue;
        }
        for (const auto& record : wire::addressesOf(answer.value().records))
            addresses.push_back(addressOfBytes(record.address));
    }
    if (addresses.empty())
        co_return R::failure("cannot resolve " + name + ": " + lastError);
    co_return addresses;
}

// The first to ask for a key leads and queries; those who join meanwhile share its outcome, so a
// burst for one name costs a single upstream lookup.
net::awaitable<Result<AnswerCache::Entry>> DnsModule::forward(wire::Question question)
{
    if (auto cached = m_cache.find(question))
        co_return *cached;
    const QueryFlights::Key key{question.name, question.type, question.qclass};
    auto [flight, leads] = m_flights.join(key);
    if (!leads)
        co_return co_await QueryFlights::wait(flight, kFlightWait);
    // Stays false if lookUp throws or the coroutine is destroyed while suspended; the guard below
    // then ends the flight. It is declared before the guard because the guard reads it on the way
    // out.
    bool finished = false;
    const OnExit abandoned([&, flight = flight] {
        if (!finished) // those waiting learn at once, and the next asker leads anew
            m_flights.finish(key, flight, QueryFlights::Outcome::failure("query abandoned"));
    });
    auto outcome = co_await lookUp(question);
    // A cacheable answer is already in the cache by now, so someone asking after the flight has
    // ended finds it there.
    m_flights.finish(key, flight, outcome);
    finished = true;
    co_return outcome;
}

net::awaitable<Result<AnswerCache::Entry>> DnsModule::lookUp(const wire::Question& question)
{
    auto answer = co_await ask(serversFor(question.name), question);
    if (answer && !m_config.fallback.empty() && wantsFallback(question.name, answer.value())) {
        // The first answer stands if the fallback fails.
        auto fallback = co_await ask(m_config.fallback, question);
        if (fallback)
            answer = std::move(fallback);
    }
    if (!answer)
        co_return answer;
    // Bounded before it is returned as well as stored, so the first asker sees the same limits as
    // later ones served from the cache: a TTL of 0 reaches both as 5.
    auto entry = AnswerCache::bounded(std::move(answer.value()));
    remember(question.name, entry);
    m_cache.store(question, entry);
    co_return entry;
}

// In redir-host mode clients connect to real addresses, and this map is how reverse finds the name
// again. When names share an address, the latest one wins. A full map is emptied as a whole, which
// loses older names but keeps its size bounded.
void DnsModule::remember(const std::string& name, const AnswerCache::Entry& answer)
{
    if (m_config.mode != config::DnsMode::RedirHost)
        return;
    std::lock_guard lock(m_mutex);
    if (m_answered.size() >= kMaxAnswered)
        m_answered.clear();
    for (const auto& record : wire::addressesOf(answer.records))
        m_answered[addressOfBytes(record.address)] = name;
}

// The first matching policy wins, so their order counts. The reference points into m_config and
// stays good while ask waits.
const std::vector<config::NameServer>& DnsModule::serversFor(const std::string& name) const
{
    for (const auto& [pattern, servers] : m_config.nameserverPolicy)
        if (matchesPattern(name, pattern))
            return servers;
    return m_config.nameserver;
}

// A listed name is enough by itself. Otherwise a single address in a listed range, or in a country
// other than the configured one, decides: with the code DE, an address in FR wants the fallback.
// An address of unknown country does not.
bool DnsModule::wantsFallback(const std::string& name, const AnswerCache::Entry& answer) const
{
    for (const auto& pattern : m_config.fallbackDomain)
        if (matchesPattern(name, pattern))
            return true;
    for (const auto& record : wire::addressesOf(answer.records)) {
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
        // The lock ends with this block, before the first co_await: held over a suspension it
        // would block other queries, and the coroutine might resume on a thread that does not own
        // it.
        std::lock_guard lock(m_mutex);
        if (auto found = m_serverAddresses.find(server.host); found != m_serverAddresses.end())
            co_return found->second;
    }
    // Names of nameservers are found through the default nameservers only
    // (IP addresses), never through the module itself.
    const auto question = questionFor(server.host, wire::kTypeA);
    for (const auto& bootstrap : m_config.defaultNameserver) {
        const auto address = asio::ip::make_address(bootstrap.host, ec);
        if (ec)
            continue;
        auto answer = co_await exchange(m_sockets, bootstrap, address,
                                        wire::buildQuery(0, server.host, wire::kTypeA));
        const auto entry = answer ? entryOf(answer.value(), question)
                                  : Result<AnswerCache::Entry>::failure(answer.error());
        // A failed exchange, a malformed answer and one without addresses all end as an empty
        // list, and the next default nameserver is tried.
        const auto addresses =
            entry ? wire::addressesOf(entry.value().records) : std::vector<wire::AddressRecord>{};
        if (!addresses.empty()) {
            const auto found = addressOfBytes(addresses.front().address);
            std::lock_guard lock(m_mutex);
            m_serverAddresses[server.host] = found;
            co_return found;
        }
    }
    co_return std::nullopt;
}

net::awaitable<Result<AnswerCache::Entry>>
DnsModule::ask(const std::vector<config::NameServer>& servers, const wire::Question& question)
{
    const Message query = wire::buildQuery(0, question.name, question.type, kUpstreamUdpSize);
    if (query.empty())
        co_return Result<AnswerCache::Entry>::failure("the name cannot be asked for");
    std::string failures;
    // One server at a time, in the order listed. The first answer that parses and matches the
    // question ends the loop, also when it says NXDOMAIN; the reasons of those that failed are
    // joined for the error.
    for (const auto& server : servers) {
        const auto address = co_await addressOf(server);
        if (!address) {
            failures += (failures.empty() ? "" : "; ") + server.text + ": address unknown";
            continue;
        }
        auto answer = co_await exchange(m_sockets, server, *address, query);
        auto entry = answer ? entryOf(answer.value(), question)
                            : Result<AnswerCache::Entry>::failure(answer.error());
        if (entry)
            co_return entry;
        failures += (failures.empty() ? "" : "; ") + entry.error();
    }
    co_return Result<AnswerCache::Entry>::failure(failures.empty() ? "no nameserver" : failures);
}

std::optional<DnsModule::Mapping> DnsModule::reverse(const asio::ip::address& address) const
{
    // An address in the fake range is looked up in the pool alone. If the pool has no name for it
    // the result is empty, and the names learned from real answers are not tried.
    if (m_pool && address.is_v4() && m_pool->contains(address.to_v4())) {
        if (auto name = m_pool->use(address.to_v4()))
            return Mapping{*name, true};
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (auto found = m_answered.find(address); found != m_answered.end())
        return Mapping{found->second, false};
    return std::nullopt;
}

} // namespace clash::dns
