#pragma once

#include "engine/connection_tracker.h"
#include "inbound/dispatcher.h"
#include "outbound/outbound.h"

namespace clash::engine {

// An open upstream registered with the tracker for as long as it lives.
class TrackedUpstream final : public inbound::Upstream
{
public:
    TrackedUpstream(outbound::StreamPtr stream, ConnectionTracker::RecordPtr record,
                    ConnectionTracker& tracker, std::shared_ptr<const void> runtime);
    ~TrackedUpstream() override;

    net::Stream& stream() override { return *m_stream; }
    relay::ByteCounters& counters() override { return m_record->counters; }
    void attachClient(net::Stream& client) override;

private:
    outbound::StreamPtr m_stream;
    ConnectionTracker::RecordPtr m_record;
    ConnectionTracker& m_tracker;
    std::shared_ptr<const void> m_runtime; // nodes stay alive until the connection ends
};

// An open UDP flow registered with the tracker for as long as it lives.
class TrackedPacketUpstream final : public inbound::PacketUpstream
{
public:
    TrackedPacketUpstream(outbound::PacketConnPtr packets, ConnectionTracker::RecordPtr record,
                          ConnectionTracker& tracker, std::shared_ptr<const void> runtime);
    ~TrackedPacketUpstream() override;

    net::PacketConn& packets() override { return *m_packets; }
    relay::ByteCounters& counters() override { return m_record->counters; }

private:
    outbound::PacketConnPtr m_packets;
    ConnectionTracker::RecordPtr m_record;
    ConnectionTracker& m_tracker;
    std::shared_ptr<const void> m_runtime;
};

} // namespace clash::engine
