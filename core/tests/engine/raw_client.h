#pragma once

#include <asio.hpp>
#include <chrono>
#include <string>

namespace clash::test {

// Sends bytes to 127.0.0.1:port and returns whatever comes back before the
// server closes (or the generous limit passes).
inline std::string exchange(uint16_t port, const std::string& bytes,
                            std::chrono::seconds limit = std::chrono::seconds(10))
{
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    asio::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec)
        return "<connect failed>";
    asio::write(socket, asio::buffer(bytes), ec);
    std::string reply;
    char buffer[4096];
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(buffer), [&](asio::error_code error, size_t n) {
            reply.append(buffer, n);
            if (!error)
                readMore();
        });
    };
    readMore();
    context.run_for(limit);
    return reply;
}

} // namespace clash::test
