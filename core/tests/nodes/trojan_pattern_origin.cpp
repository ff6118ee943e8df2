/*
 * Serves a reproducible pseudo-random byte stream over HTTP on a loopback port and computes the
 * hashes needed to check it. One static buffer holding a single period backs both the server's
 * downloads and the helpers that hash or write the same bytes locally, so a test can compare two
 * ends without a reference file. The constructor opens the listener and starts one thread, which
 * runs the accept loop and a coroutine per connection. A connection carries one request and closes
 * when its coroutine ends.
 */
#include "trojan_pattern_origin.h"

#include <asio/experimental/as_tuple.hpp>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <vector>

namespace clash::test {
namespace {

// Awaited operations return their error code as the first tuple element instead of throwing, so a
// peer that disconnects ends its coroutine through a plain co_return.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kPeriod = (1 << 20) + 7;

const std::vector<char>& pattern()
{
    // The seed is fixed and the output of mt19937 is set by the standard, so separate runs see the
    // same bytes. The static is built once, under the language's own locking, and is read-only
    // afterwards, which lets the server thread and the test thread share it.
    static const std::vector<char> bytes = [] {
        std::mt19937 random(20261215);
        std::vector<char> out(kPeriod);
        for (char& byte : out)
            byte = static_cast<char>(random() & 0xff);
        return out;
    }();
    return bytes;
}

// Feeds the pattern from position 0 to sink in pieces of at most 256 KiB.
template <typename Sink> void forEachPiece(uint64_t length, Sink sink)
{
    const auto& bytes = pattern();
    uint64_t sent = 0;
    while (sent < length) {
        // A piece stops at the end of the buffer, so the pointer handed out is contiguous. With a
        // long length, four pieces of 262144 bytes reach offset 1048576, the fifth is the
        // remaining 7 bytes, and the sixth starts again at offset 0.
        const size_t offset = static_cast<size_t>(sent % kPeriod);
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>({length - sent, kPeriod - offset, 256 * 1024}));
        sink(bytes.data() + offset, n);
        sent += n;
    }
}

class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    }
    void add(const char* data, size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    // Finalises the context, so call it once, after the last add(). The 32 digest bytes become 64
    // lower-case digits, high nibble first.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0f];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

// Matches this exact spelling and skips its 16 characters; stoull then stops at the carriage
// return. A head without the header counts as an empty body.
uint64_t contentLength(const std::string& head)
{
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
}

asio::awaitable<void> reply(asio::ip::tcp::socket& socket, const std::string& body)
{
    // The text lives in the coroutine frame, so it stays valid while the write is suspended.
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
    co_await asio::async_write(socket, asio::buffer(text), kNoThrow);
}

} // namespace

PatternOrigin::PatternOrigin() : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0})
{
    pattern(); // built before the first request, not during it
    // The acceptor is already bound and listening here, so url() works as soon as the constructor
    // returns, and early clients queue until the thread runs.
    m_port = m_acceptor.local_endpoint().port();
    // Spawned before run() starts, because a context with no work would return from run() at once
    // and end the thread.
    asio::co_spawn(m_context, acceptLoop(), asio::detached);
    m_thread = std::thread([this] { m_context.run(); });
}

PatternOrigin::~PatternOrigin()
{
    // stop() makes run() return even with transfers pending; the join must follow before the
    // members the thread uses are destroyed.
    m_context.stop();
    m_thread.join();
}

std::string PatternOrigin::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

asio::awaitable<void> PatternOrigin::acceptLoop()
{
    for (;;) {
        auto [ec, socket] = co_await m_acceptor.async_accept(kNoThrow);
        if (ec)
            co_return;
        asio::co_spawn(m_context, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> PatternOrigin::serve(asio::ip::tcp::socket socket)
{
    std::string buffer;
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", kNoThrow);
    if (ec)
        co_return;
    const std::string head = buffer.substr(0, n);
    // The read may have gone past the blank line, so what stays in the buffer is the start of the
    // body.
    buffer.erase(0, n);
    if (head.rfind("POST /sha256 ", 0) == 0) {
        Sha256 hash;
        uint64_t left = contentLength(head);
        std::vector<char> chunk(256 * 1024);
        for (;;) {
            // The first pass hashes body bytes that arrived with the head, later passes what was
            // just read. Bytes beyond Content-Length are ignored, and a zero length is answered
            // without another read.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            hash.add(buffer.data(), take);
            left -= take;
            if (left == 0)
                break;
            auto [readError, got] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
            if (readError)
                co_return;
            buffer.assign(chunk.data(), got);
        }
        co_await reply(socket, hash.hex());
        co_return;
    }
    if (head.rfind("GET /pattern/", 0) != 0)
        co_return;
    // Skips the 13 characters of the prefix; for "GET /pattern/300 HTTP/1.1" stoull reads 300 and
    // stops at the space.
    const uint64_t length = std::stoull(head.substr(13));
    const std::string top = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                            "\r\nConnection: close\r\n\r\n";
    if (auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(top), kNoThrow);
        writeError)
        co_return;
    // The sink is a plain lambda and cannot co_await, so the pieces are collected first and
    // written afterwards. Just pointers into the static pattern are stored: 499 entries for 100
    // MiB.
    std::vector<std::pair<const char*, size_t>> pieces;
    forEachPiece(length, [&](const char* data, size_t size) { pieces.emplace_back(data, size); });
    for (const auto& [data, size] : pieces)
        if (auto [writeError, written] =
                co_await asio::async_write(socket, asio::buffer(data, size), kNoThrow);
            writeError)
            co_return;
}

std::string patternSha256(uint64_t length)
{
    Sha256 hash;
    forEachPiece(length, [&](const char* data, size_t size) { hash.add(data, size); });
    return hash.hex();
}

void writePattern(const std::filesystem::path& file, uint64_t length)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    forEachPiece(length, [&](const char* data, size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
    });
}

std::string fileSha256(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    Sha256 hash;
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read is usually short, so the hash takes gcount() bytes and not the whole
        // chunk. A file that cannot be opened skips the loop and yields the hash of empty input.
        hash.add(chunk.data(), static_cast<size_t>(in.gcount()));
    }
    return hash.hex();
}

} // namespace clash::test
