/*
 * Compiles rule lines into specialised indexes and decides which line applies to a connection.
 * build copies the lines' text, turns each line into matchers and files these by type under the
 * line's position, so the lowest index stands for the earliest rule. decide takes the minimum over
 * the indexes, trying logic rules last. Where an earlier rule depends on an address or process not
 * yet known, it returns a request for that lookup instead of a match, to be called again with the
 * metadata completed.
 */
#include "rules/rule_engine.h"

#include "config/text_util.h"
#include "rules/address.h"

#include <algorithm>

namespace clash::rules {

namespace {

using config::RuleType;

// The host as the indexes store names: lower case, no trailing dot, no
// brackets around an IPv6 literal.
std::string normalizeHost(std::string_view host)
{
    // "[::1]" becomes "::1", the form parseIpAddress is given later.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return config::normalizeDomain(host);
}

std::string missingDatabase(const config::RuleLine& line)
{
    return "rule " + config::quotedText(line.text) +
           " needs the GeoIP database \"Country.mmdb\", which could not be opened";
}

// A cheap filter before real parsing: IPv6 text contains a colon and dotted IPv4 ends in a digit.
// "example.com" is ruled out, while "host1" passes and is left to the parser.
bool mayBeIpLiteral(std::string_view host)
{
    return !host.empty() &&
           (host.find(':') != std::string_view::npos || (host.back() >= '0' && host.back() <= '9'));
}

} // namespace

Result<RuleEngine> RuleEngine::build(const std::vector<config::RuleLine>& rules, const GeoIp* geo)
{
    return build(rules, geo, {});
}

Result<RuleEngine> RuleEngine::build(const std::vector<config::RuleLine>& rules, const GeoIp* geo,
                                     const RuleSetPayloads& payloads, config::LoadReport* report)
{
    // Indices are 32 bits wide and kNoRule is reserved for "no match", so no line may reach that
    // position.
    if (rules.size() >= kNoRule)
        return Result<RuleEngine>::failure("too many rules");
    RuleEngine engine;
    engine.m_geo = geo;
    if (Status kept = engine.keepLines(rules); !kept)
        return Result<RuleEngine>::failure(kept.error());
    engine.reserveNames();

    // One pass, one matcher reused for every line. A line that cannot be
    // compiled is reported before any fault of the engine's own (a missing
    // database, a regular expression), wherever the two stand.
    std::optional<std::string> engineError;
    Matcher matcher;
    std::vector<Matcher> entries;
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        if (Status filled = fillMatcher(rules[i], index, false, matcher); !filled)
            return Result<RuleEngine>::failure(filled.error());
        if (matcher.type == RuleType::RuleSet) {
            // The vector is reused between rule sets, so the previous one's entries must go first.
            entries.clear();
            expandRuleSet(rules[i], index, payloads, entries, report);
        }
        if (engineError)
            continue;
        // A rule set contributes its entries, any other line its single matcher. Both then take
        // the same path, and the entries point back to the line they came from.
        const std::span<const Matcher> added = matcher.type == RuleType::RuleSet
                                                   ? std::span<const Matcher>(entries)
                                                   : std::span<const Matcher>(&matcher, 1);
        if (Status status = engine.add(added, rules[i]); !status)
            engineError = status.error();
    }
    if (engineError)
        return Result<RuleEngine>::failure(*engineError);
    // Both matchers need their closing step after the last add, or find would not see the complete
    // set of rules.
    engine.m_keywords.finish();
    engine.m_regexes.finish();
    return engine;
}

// The flat name tables sized once from the lines; names a rule set adds
// later grow them.
void RuleEngine::reserveNames()
{
    NameTable::Size exact;
    NameTable::Size suffixes;
    for (const Rule& rule : m_rules) {
        // These are the two types that m_domains stores. The payload length counts the bytes
        // before normalisation, which is good enough for a reservation.
        if (rule.type == RuleType::Domain || rule.type == RuleType::DomainSuffix) {
            auto& size = rule.type == RuleType::Domain ? exact : suffixes;
            ++size.names;
            size.bytes += rule.payload.size;
        }
    }
    m_domains.reserve(exact, suffixes);
}

// The matchers of one line: all of them count for the lookups the line may
// ask for before any is indexed, as a no-resolve IP rule is placed by
// whether a resolving one stands before or beside it.
Status RuleEngine::add(std::span<const Matcher> matchers, const config::RuleLine& line)
{
    for (const Matcher& matcher : matchers) {
        if (config::isIpRule(matcher.type) && !matcher.noResolve)
            m_firstResolving = std::min(m_firstResolving, matcher.index);
        noteNeeds(matcher);
    }
    for (const Matcher& matcher : matchers) {
        // "LAN" is decided from the address alone, so it works without a database.
        const bool needsDatabase = matcher.type == RuleType::GeoIp && matcher.value != "LAN";
        if (needsDatabase && !m_geo)
            return Status::failure(missingDatabase(line));
        if (Status status = index(matcher, line); !status)
            return status;
    }
    return std::monostate{};
}

Status RuleEngine::keepLines(const std::vector<config::RuleLine>& rules)
{
    size_t total = 0;
    for (const auto& rule : rules)
        total += rule.text.size();
    // Offsets into m_texts are 32 bits wide. Stopping at half the range leaves room for pieces
    // that keepPiece appends.
    if (total > UINT32_MAX / 2)
        return Status::failure("the rules are too large");
    m_texts.reserve(total);
    m_rules.reserve(rules.size());
    for (const auto& rule : rules) {
        // Spans hold offsets rather than pointers, so they survive m_texts growing and the engine
        // being moved.
        const Span text{static_cast<uint32_t>(m_texts.size()),
                        static_cast<uint32_t>(rule.text.size())};
        m_texts += rule.text;
        const auto type = config::ruleTypeFromName(rule.type);
        m_rules.push_back({type.value_or(RuleType::Match), text,
                           keepPiece(rule.payload, rule.text, text),
                           keepPiece(rule.target, rule.text, text)});
    }
    return std::monostate{};
}

// Payload and target are nearly always views into the line itself; the
// rare one that is not (the caller built the line) is stored after it.
RuleEngine::Span RuleEngine::keepPiece(std::string_view piece, std::string_view line, Span within)
{
    if (piece.empty())
        return {};
    size_t at = std::string_view::npos;
    // The line was copied whole, so an offset in the original holds in the copy. In
    // "DOMAIN,a.com,P" stored at 100, the payload starts at 7 and becomes offset 107, size 5.
    if (piece.data() >= line.data() && piece.data() + piece.size() <= line.data() + line.size())
        at = static_cast<size_t>(piece.data() - line.data());
    else
        at = view(within).find(piece);
    if (at != std::string_view::npos)
        return {static_cast<uint32_t>(within.offset + at), static_cast<uint32_t>(piece.size())};
    // The span is taken before appending, while the text's size is still the piece's offset.
    const Span added{static_cast<uint32_t>(m_texts.size()), static_cast<uint32_t>(piece.size())};
    m_texts += piece;
    return added;
}

RuleEngine::LineView RuleEngine::line(size_t index) const
{
    const Rule& rule = m_rules[index];
    return {config::ruleTypeName(rule.type), view(rule.payload), view(rule.target),
            view(rule.text)};
}

void RuleEngine::noteNeeds(const Matcher& matcher)
{
    // Process conditions inside logic rules are not seen here; addLogic notes them once the
    // condition is compiled.
    if (matcher.type == RuleType::ProcessName || matcher.type == RuleType::ProcessPath)
        m_firstProcess = std::min(m_firstProcess, matcher.index);
}

Status RuleEngine::addLogic(const Matcher& matcher, const config::RuleLine& line)
{
    config::RuleLine logic = line;
    // A line's fields are views: the type names are constants, the payload
    // is the matcher's, which outlives the compiling.
    logic.type = line.type == "RULE-SET" ? config::ruleTypeName(matcher.type) : line.type;
    logic.payload = matcher.value;
    auto condition = Condition::compile(logic, matcher.noResolve);
    if (!condition)
        return Status::failure(condition.error());
    // Checked after compiling, because a GEOIP condition may be nested inside the expression.
    if (condition->needsDatabase() && !m_geo)
        return Status::failure(missingDatabase(line));
    // A logic rule that needs the address counts as a resolving rule. No-resolve IP rules on later
    // lines are then filed as standing after the lookup.
    if (condition->needsAddress())
        m_firstResolving = std::min(m_firstResolving, matcher.index);
    if (condition->needsProcess())
        m_firstProcess = std::min(m_firstProcess, matcher.index);
    // Lines are added in order, so m_logic stays ascending by index, which lets firstLogicMatch
    // stop early.
    m_logic.push_back({matcher.index, std::move(condition.value())});
    return std::monostate{};
}

Status RuleEngine::index(const Matcher& matcher, const config::RuleLine& line)
{
    const uint32_t at = matcher.index;
    // A no-resolve rule ahead of the first resolving one must not see an address that was merely
    // looked up for a host. With no-resolve rules at 0 and 2 and a resolving one at 1, rule 0 goes
    // to m_ipRulesBeforeLookup and rule 2 to m_ipRules.
    IpRuleIndex& ipRules =
        (matcher.noResolve && at < m_firstResolving) ? m_ipRulesBeforeLookup : m_ipRules;
    switch (matcher.type) {
    case RuleType::Domain:
        m_domains.addExact(matcher.value, at);
        break;
    case RuleType::DomainSuffix:
        m_domains.addSuffix(matcher.value, at);
        break;
    case RuleType::DomainKeyword:
        m_keywords.add(matcher.value, at);
        break;
    case RuleType::DomainRegex:
        if (!m_regexes.add(matcher.value, at))
            return Status::failure("rule " + config::quotedText(line.text) +
                                   ": the regular expression cannot be compiled");
        break;
    case RuleType::GeoIp:
        ipRules.addCountry(matcher.value, at);
        break;
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
        ipRules.addPrefix(matcher.prefix, at);
        break;
    case RuleType::SrcIpCidr:
        m_srcPrefixes.insert(matcher.prefix, at);
        break;
    case RuleType::SrcPort:
    case RuleType::DstPort:
    case RuleType::InPort: {
        PortIndex& ports = matcher.type == RuleType::SrcPort   ? m_srcPorts
                           : matcher.type == RuleType::DstPort ? m_dstPorts
                                                               : m_inPorts;
        for (const auto& range : matcher.ports)
            ports.add(range, at);
        break;
    }
    case RuleType::Network: {
        // One slot per network value is enough, since a later rule for the same network can never
        // win.
        uint32_t& first = m_networks[static_cast<size_t>(matcher.network)];
        first = std::min(first, at);
        break;
    }
    case RuleType::ProcessName:
        keepLowest(m_processNames, matcher.value, at);
        break;
    case RuleType::ProcessPath:
        keepLowest(m_processPaths, matcher.value, at);
        break;
    case RuleType::And:
    case RuleType::Or:
    case RuleType::Not:
        return addLogic(matcher, line);
    case RuleType::Match:
        m_match = std::min(m_match, at);
        break;
    case RuleType::RuleSet:
        break; // expanded into its entries by expandRuleSet
    }
    return std::monostate{};
}

uint32_t RuleEngine::findProcess(const Metadata& metadata) const
{
    uint32_t best = kNoRule;
    if (const auto it = m_processNames.find(metadata.processName); it != m_processNames.end())
        best = it->second;
    if (const auto it = m_processPaths.find(metadata.processPath); it != m_processPaths.end())
        best = std::min(best, it->second);
    return best;
}

uint32_t RuleEngine::firstLogicMatch(const Facts& facts, uint32_t best, uint32_t limit) const
{
    // Copied because noResolveSeesAddress changes from rule to rule while the caller's facts stay
    // as they are.
    Facts each = facts;
    const bool lookedUp = !facts.host.empty() && facts.destination;
    for (const LogicRule& rule : m_logic) {
        if (rule.index >= limit)
            break;
        // The same split as for plain IP rules: when the host has a name and an address,
        // no-resolve conditions see the address only from the first resolving rule onwards.
        each.noResolveSeesAddress = !lookedUp || rule.index >= m_firstResolving;
        if (rule.condition.matches(each))
            return rule.index;
    }
    return best;
}

Decision RuleEngine::decide(const Metadata& metadata) const
{
    std::string host = normalizeHost(metadata.host);
    std::optional<config::IpPrefix> destination;
    if (metadata.dstIp)
        destination = toPrefix(*metadata.dstIp);
    if (mayBeIpLiteral(host)) {
        // An address already in the metadata takes precedence over the literal. Clearing the host
        // skips the domain rules and marks the address as the thing requested, which matters for
        // the no-resolve rules below.
        if (auto literal = config::parseIpAddress(host)) {
            if (!destination)
                destination = toPrefix(toAddress(*literal)); // also unmaps ::ffff:a.b.c.d
            host.clear();
        }
    }

    // MATCH is the starting bound, and everything after it can only lower the index.
    uint32_t best = m_match;
    if (!host.empty()) {
        best = std::min({best, m_domains.find(host), m_keywords.find(host)});
        // Regular expressions are run only if the first of them stands before the best match so
        // far.
        if (m_regexes.first() < best)
            best = std::min(best, m_regexes.find(host));
    }
    best = std::min({best, m_dstPorts.find(metadata.dstPort), m_srcPorts.find(metadata.srcPort),
                     m_networks[static_cast<size_t>(metadata.network)]});
    if (!m_inPorts.empty())
        best = std::min(best, m_inPorts.find(metadata.inPort));
    if (metadata.srcIp && !m_srcPrefixes.empty())
        best = std::min(best, m_srcPrefixes.find(toPrefix(*metadata.srcIp)));
    // Until the lookup has been made the names are unknown, so process rules are left to the
    // pending check below.
    if (metadata.processLookedUp && m_firstProcess < best)
        best = std::min(best, findProcess(metadata));

    std::optional<CountryLookup> country;
    if (destination) {
        // One CountryLookup serves both IP indexes and the logic rules, so the database is asked
        // at most once per decision. It keeps a reference to the destination, which must stay in
        // place meanwhile.
        country.emplace(m_geo, *destination);
        best = std::min(best, m_ipRules.find(*destination, *country));
        if (host.empty()) // the address was asked for, not looked up
            best = std::min(best, m_ipRulesBeforeLookup.find(*destination, *country));
    }
    // A failed resolution counts as settled. Otherwise the same request would be returned again
    // and again.
    const bool pendingResolve = !destination && !host.empty() && !metadata.resolveFailed;
    const bool pendingProcess = !metadata.processLookedUp;
    if (!m_logic.empty()) {
        // Logic rules past a pending lookup wait for it: they may depend on it.
        uint32_t limit = best;
        // With best at 9 and the first resolving rule at 4, logic rules 0 to 3 are tried. A hit
        // among them makes the lookup unnecessary; without one, resolution is requested for rule
        // 4.
        if (pendingResolve)
            limit = std::min(limit, m_firstResolving);
        if (pendingProcess)
            limit = std::min(limit, m_firstProcess);
        const Facts facts{metadata, host, destination, country ? &*country : nullptr};
        best = firstLogicMatch(facts, best, limit);
    }
    // The lookup the earliest rule asks for comes first; the owner on a tie,
    // as it costs no network round trip.
    const bool wantsProcess = pendingProcess && m_firstProcess < best;
    // A lookup is worth asking for only if its first rule could still beat the match in hand.
    const bool wantsAddress = pendingResolve && m_firstResolving < best;
    if (wantsProcess && (!wantsAddress || m_firstProcess <= m_firstResolving))
        return {Decision::Kind::NeedsProcess, m_firstProcess, {}, {}};
    if (wantsAddress)
        return {Decision::Kind::NeedsResolve, m_firstResolving, {}, {}};
    return answer(best);
}
Decision RuleEngine::answer(uint32_t index) const
{
    // Reached when no rule matched and there is no MATCH line to fall back on.
    if (index == kNoRule)
        return {Decision::Kind::NoMatch, Decision::npos, {}, {}};
    const Rule& rule = m_rules[index];
    return {Decision::Kind::Matched, index, view(rule.target), view(rule.text)};
}

} // namespace clash::rules
