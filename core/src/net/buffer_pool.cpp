/*
 * Hands out fixed-size byte buffers as move-only leases and keeps returned ones for reuse. A lease
 * gives its buffer back through release, its destructor or a move assignment over it; the free
 * list, shared by all threads, is guarded by one mutex.
 */
#include "net/buffer_pool.h"

namespace clash::net {

BufferPool::Lease::Lease(BufferPool* pool, std::unique_ptr<std::byte[]> data)
    : m_pool(pool), m_data(std::move(data))
{}

BufferPool::Lease& BufferPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = other.m_pool;
        m_data = std::move(other.m_data);
    }
    return *this;
}

BufferPool::Lease::~Lease()
{
    release();
}

void BufferPool::Lease::release()
{
    if (m_data && m_pool)
        m_pool->giveBack(std::move(m_data));
    m_data.reset();
}

BufferPool& BufferPool::instance()
{
    static BufferPool pool;
    return pool;
}

BufferPool::Lease BufferPool::acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            auto data = std::move(m_free.back());
            m_free.pop_back();
            return Lease(this, std::move(data));
        }
    }
    // Uninitialised on purpose: pages the kernel never writes stay unmapped.
    return Lease(this, std::unique_ptr<std::byte[]>(new std::byte[kBufferSize]));
}

void BufferPool::giveBack(std::unique_ptr<std::byte[]> data)
{
    std::lock_guard lock(m_mutex);
    // At most 64 buffers of 128 KiB stay here, 8 MiB in all; a 65th is freed when data goes out of
    // scope.
    if (m_free.size() < kMaxKept)
        m_free.push_back(std::move(data));
}

} // namespace clash::net
