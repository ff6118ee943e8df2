#pragma once

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace clash::test {

// An HTTP origin on 127.0.0.1:0 whose bodies can be checked byte for byte:
//   GET /pattern/N -> the first N bytes of the pattern
//   POST /sha256   -> the hex SHA-256 of the request body
// The pattern repeats with an odd period (1 MiB + 7), so a lost, doubled or
// reordered chunk of any power-of-two size changes the hash.
class PatternOrigin
{
public:
    PatternOrigin();
    ~PatternOrigin();

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The hex SHA-256 of the first length bytes of the pattern.
std::string patternSha256(uint64_t length);
// Writes the first length bytes of the pattern to file.
void writePattern(const std::filesystem::path& file, uint64_t length);
// The hex SHA-256 of a file's contents.
std::string fileSha256(const std::filesystem::path& file);

} // namespace clash::test
