#pragma once

#include "net/asio_types.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace clash::net {

// One io_context per thread: a connection lives on one context from accept
// to close, so its sockets never need a strand.
class IoPool
{
public:
    explicit IoPool(size_t threads);
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    asio::io_context& main() { return *m_contexts.front(); }
    asio::io_context& next();
    // Stops every context and joins the threads; safe to call twice.
    void stop();

private:
    std::vector<std::unique_ptr<asio::io_context>> m_contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_guards;
    std::vector<std::thread> m_threads;
    std::atomic<size_t> m_next{0};
};

} // namespace clash::net
