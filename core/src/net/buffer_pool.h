#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace clash::net {

// Large relay buffers, handed out while data flows and returned while a
// connection idles, so a thousand idle tunnels do not each pin 2 x 128 KiB.
class BufferPool
{
public:
    static constexpr size_t kBufferSize = 128 * 1024;
    static constexpr size_t kMaxKept = 64;

    class Lease
    {
    public:
        Lease() = default;
        Lease(BufferPool* pool, std::unique_ptr<std::byte[]> data);
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        std::byte* data() const { return m_data.get(); }
        explicit operator bool() const { return m_data != nullptr; }
        void release();

    private:
        BufferPool* m_pool = nullptr;
        std::unique_ptr<std::byte[]> m_data;
    };

    static BufferPool& instance();
    Lease acquire();

private:
    void giveBack(std::unique_ptr<std::byte[]> data);

    std::mutex m_mutex;
    std::vector<std::unique_ptr<std::byte[]>> m_free;
};

} // namespace clash::net
