/*
 * Runs a fixed set of event loops, one thread each, and deals them out round robin through next;
 * main is the first of them.
 */
#include "net/io_pool.h"

namespace clash::net {

IoPool::IoPool(size_t threads)
{
    threads = std::max<size_t>(threads, 1);
    for (size_t i = 0; i < threads; ++i) {
        m_contexts.push_back(std::make_unique<asio::io_context>(1));
        // Without a guard, run() would return at once on a context that has no work yet.
        m_guards.push_back(asio::make_work_guard(*m_contexts.back()));
    }
    for (auto& context : m_contexts)
        m_threads.emplace_back([ctx = context.get()] { ctx->run(); });
}

IoPool::~IoPool()
{
    stop();
}

asio::io_context& IoPool::next()
{
    return *m_contexts[m_next.fetch_add(1, std::memory_order_relaxed) % m_contexts.size()];
}

void IoPool::stop()
{
    m_guards.clear();
    for (auto& context : m_contexts)
        context->stop();
    for (auto& thread : m_threads)
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    m_threads.clear();
}

} // namespace clash::net
