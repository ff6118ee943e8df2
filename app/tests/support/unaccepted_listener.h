#pragma once

#include <QtGlobal>
#include <vector>

// A raw loopback listener that never accepts. With room in its backlog the
// kernel completes connections and buffers what they send until the buffers
// fill (a peer that never reads). Made with backlog 0 and pre-filled, its
// queue is full and further connection attempts are dropped unanswered (a
// connect that never completes).
class UnacceptedListener
{
public:
    enum class Mode { NeverReads, BacklogFull };

    explicit UnacceptedListener(Mode mode);
    ~UnacceptedListener();
    UnacceptedListener(const UnacceptedListener&) = delete;
    UnacceptedListener& operator=(const UnacceptedListener&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    bool fillBacklog();

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};
