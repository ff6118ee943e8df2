/*
 * Ties a tracker record to the lifetime of an open stream or UDP flow. Construction links the
 * record to the connection and adds it to the tracker, and destruction undoes both. The tracker is
 * held by reference and must outlive these objects.
 */
#include "engine/tracked_upstream.h"

namespace clash::engine {

TrackedUpstream::TrackedUpstream(outbound::StreamPtr stream, ConnectionTracker::RecordPtr record,
                                 ConnectionTracker& tracker, std::shared_ptr<const void> runtime)
    : m_stream(std::move(stream)), m_record(std::move(record)), m_tracker(tracker),
      m_runtime(std::move(runtime))
{
    // Uses the members, since the parameters have been moved from. The record is linked before the
    // tracker can list it.
    m_record->attach(m_stream->executor(), nullptr, m_stream.get());
    m_tracker.add(m_record);
}

TrackedUpstream::~TrackedUpstream()
{
    // The record is shared and may outlive this object, so its raw stream pointer must go before
    // m_stream is destroyed.
    m_record->detach();
    m_tracker.remove(m_record->id);
}

void TrackedUpstream::attachClient(net::Stream& client)
{
    m_record->attach(m_stream->executor(), &client, nullptr);
}

TrackedPacketUpstream::TrackedPacketUpstream(outbound::PacketConnPtr packets,
                                             ConnectionTracker::RecordPtr record,
                                             ConnectionTracker& tracker,
                                             std::shared_ptr<const void> runtime)
    : m_packets(std::move(packets)), m_record(std::move(record)), m_tracker(tracker),
      m_runtime(std::move(runtime))
{
    m_record->attachPackets(m_packets->executor(), m_packets.get());
    m_tracker.add(m_record);
}

TrackedPacketUpstream::~TrackedPacketUpstream()
{
    m_record->detach();
    m_tracker.remove(m_record->id);
}

} // namespace clash::engine
