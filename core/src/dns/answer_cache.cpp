/*
 * Keeps upstream answers in one mutex-guarded map, each with the moment it was stored and the
 * moment it expires. Expired entries are passed over by lookups and removed only when a new
 * question needs room or a fresh answer replaces them.
 */
#include "dns/answer_cache.h"

#include <algorithm>

namespace clash::dns {

using proto::dns::Rcode;

std::optional<AnswerCache::Entry> AnswerCache::find(const proto::dns::Question& question,
                                                    Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({question.name, question.type, question.qclass});
    if (found == m_entries.end() || found->second.expires <= now)
        return std::nullopt;
    Entry entry = found->second.entry;
    // Only the copy ages, the stored entry stays as it was: a record stored with TTL 300 is handed
    // out with 200 after 100 seconds.
    const auto passed =
        std::chrono::duration_cast<std::chrono::seconds>(now - found->second.stored);
    for (auto& record : entry.records)
        record.ttl = static_cast<uint32_t>(
            std::max<int64_t>(1, static_cast<int64_t>(record.ttl) - passed.count()));
    return entry;
}

AnswerCache::Entry AnswerCache::bounded(Entry entry)
{
    for (auto& record : entry.records)
        record.ttl = std::clamp(record.ttl, kMinTtl, kMaxTtl);
    return entry;
}

void AnswerCache::store(const proto::dns::Question& question, Entry entry, Clock::time_point now)
{
    if (entry.rcode != Rcode::NoError && entry.rcode != Rcode::NxDomain)
        return;
    entry = bounded(std::move(entry));
    // The shortest TTL rules the whole entry: records of 300 and 20 make it expire after 20
    // seconds.
    uint32_t ttl = entry.records.empty() ? kNegativeTtl : kMaxTtl;
    for (const auto& record : entry.records)
        ttl = std::min(ttl, record.ttl);
    std::lock_guard lock(m_mutex);
    const Key key{question.name, question.type, question.qclass};
    // Replacing a known question adds nothing, so only a new one may push another out.
    if (!m_entries.contains(key))
        makeRoom(now);
    m_entries[key] = Stored{std::move(entry), now, now + std::chrono::seconds(ttl)};
}

size_t AnswerCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void AnswerCache::makeRoom(Clock::time_point now)
{
    if (m_entries.size() < kMaxEntries)
        return;
    auto soonest = m_entries.end();
    // One pass both drops the expired and finds the live entry closest to expiry, which goes only
    // if nothing had expired.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.expires <= now) {
            it = m_entries.erase(it);
            continue;
        }
        if (soonest == m_entries.end() || it->second.expires < soonest->second.expires)
            soonest = it;
        ++it;
    }
    if (m_entries.size() >= kMaxEntries && soonest != m_entries.end())
        m_entries.erase(soonest);
}

} // namespace clash::dns
