#pragma once

#include <utility>

namespace clash::dns {

// Runs f when the scope ends, however it ends (a coroutine frame destroyed
// with its executor included).
template <typename F> class OnExit
{
public:
    explicit OnExit(F f) : m_f(std::move(f)) {}
    ~OnExit() { m_f(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F m_f;
};

} // namespace clash::dns
