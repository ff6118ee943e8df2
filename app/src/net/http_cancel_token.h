#pragma once

#include <QObject>
#include <memory>

namespace detail {

// The shared state behind a token; a QObject so a running request can
// connect to the moment of cancellation.
class CancelState : public QObject
{
    Q_OBJECT

public:
    bool isCancelled() const { return m_cancelled; }
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace detail

// A handle that aborts the requests it was given to. Copies share one state,
// so the caller keeps a copy and cancels while the request runs; a request
// given an already cancelled token fails at once without being sent.
class HttpCancelToken
{
public:
    HttpCancelToken() : m_state(std::make_shared<detail::CancelState>()) {}

    void cancel() const { m_state->cancel(); }
    bool isCancelled() const { return m_state->isCancelled(); }

    // For HttpClient: the object whose `cancelled` signal a request watches.
    std::shared_ptr<detail::CancelState> state() const { return m_state; }

private:
    std::shared_ptr<detail::CancelState> m_state;
};
