/*
 * Keeps the live connections in a map by id and lets any thread ask for one to be closed. A record
 * holds plain pointers that it does not own, set when streams or a packet conn are attached and
 * cleared by detach. A close request is posted to the attached executor and looks at the pointers
 * only there.
 */
#include "engine/connection_tracker.h"

#include <cstdio>
#include <random>

namespace clash::engine {

void ConnectionRecord::attach(net::Executor executor, net::Stream* client, net::Stream* remote)
{
    std::lock_guard lock(m_mutex);
    m_executor = std::move(executor);
    // A null argument keeps the pointer already stored, so the two ends can be attached in
    // separate calls.
    if (client)
        m_client = client;
    if (remote)
        m_remote = remote;
}

void ConnectionRecord::attachPackets(net::Executor executor, net::PacketConn* packets)
{
    std::lock_guard lock(m_mutex);
    m_executor = std::move(executor);
    m_packets = packets;
}

void ConnectionRecord::detach()
{
    std::lock_guard lock(m_mutex);
    m_client = nullptr;
    m_remote = nullptr;
    m_packets = nullptr;
}

void ConnectionRecord::close()
{
    std::lock_guard lock(m_mutex);
    // Nothing has been attached yet, so there is no executor to post to and the call does nothing.
    if (!m_executor)
        return;
    // Detach runs on the same executor, so the posted close sees either
    // both streams alive or the pointers cleared.
    asio::post(*m_executor, [self = shared_from_this()] {
        std::lock_guard inner(self->m_mutex);
        if (self->m_client)
            self->m_client->close();
        if (self->m_remote)
            self->m_remote->close();
        if (self->m_packets)
            self->m_packets->close();
    });
}

void ConnectionTracker::add(RecordPtr record)
{
    std::lock_guard lock(m_mutex);
    // emplace does not overwrite: a record whose id is already in the map is not stored.
    m_records.emplace(record->id, std::move(record));
}

void ConnectionTracker::remove(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_records.erase(id);
}

std::vector<ConnectionTracker::RecordPtr> ConnectionTracker::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordPtr> records;
    for (const auto& [id, record] : m_records)
        records.push_back(record);
    return records;
}

bool ConnectionTracker::close(const std::string& id)
{
    RecordPtr record;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_records.find(id);
        if (it == m_records.end())
            return false;
        record = it->second;
    }
    // Runs with the map unlocked; the copied pointer keeps the record alive even if remove()
    // erases it meanwhile.
    record->close();
    return true;
}

void ConnectionTracker::closeAll()
{
    for (const auto& record : snapshot())
        record->close();
}

std::string newConnectionId()
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    const uint64_t high = random();
    const uint64_t low = random();
    char text[40];
    // 0x8000 with 14 random bits puts the fourth group between 8000 and bfff, the variant the
    // standard asks for.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>(high >> 16 & 0xffff),
                  static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(0x8000 | (low >> 48 & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

} // namespace clash::engine
