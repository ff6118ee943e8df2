#pragma once

#include "proto/dns_message.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace clash::dns {

// Upstream answers by question. Only records that answer the question are
// kept (the caller filters them), each for its TTL held between kMinTtl and
// kMaxTtl; an answer without records (NXDOMAIN, no data) for kNegativeTtl.
// Holds at most kMaxEntries: when full the entry closest to expiry goes.
// Thread-safe.
class AnswerCache
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kMinTtl = 5;
    static constexpr uint32_t kMaxTtl = 3600;
    static constexpr uint32_t kNegativeTtl = 30;
    static constexpr size_t kMaxEntries = 4096;

    struct Entry
    {
        proto::dns::Rcode rcode = proto::dns::Rcode::NoError;
        std::vector<proto::dns::Record> records; // TTLs: the seconds left
        uint16_t flags = 0;
    };

    // entry with its records' TTLs held between kMinTtl and kMaxTtl.
    static Entry bounded(Entry entry);

    std::optional<Entry> find(const proto::dns::Question& question,
                              Clock::time_point now = Clock::now()) const;
    // Only NOERROR and NXDOMAIN are kept.
    void store(const proto::dns::Question& question, Entry entry,
               Clock::time_point now = Clock::now());
    size_t size() const;

private:
    using Key = std::tuple<std::string, uint16_t, uint16_t>;
    struct Stored
    {
        Entry entry;
        Clock::time_point stored;
        Clock::time_point expires;
    };
    void makeRoom(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::map<Key, Stored> m_entries;
};

} // namespace clash::dns
