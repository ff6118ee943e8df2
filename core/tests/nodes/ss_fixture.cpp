/*
 * Runs the far ends that the node tests talk to: real ss-server processes, an HTTP origin and a
 * TCP banner server, all on loopback. Both asio servers follow one scheme: the constructor binds
 * port 0, queues an accept coroutine and runs the context on its own thread; the destructor stops
 * the context and joins that thread. The pattern functions derive bytes from an offset alone, so
 * the origin and the tests agree on the content and can compare digests.
 */
#include "ss_fixture.h"

#include "support/free_port.h"

#include <asio/experimental/as_tuple.hpp>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace clash::test {
namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

uint64_t splitmix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// SHA-256 fed piece by piece.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* data, size_t size) { EVP_DigestUpdate(m_context, data, size); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_context, digest, &size);
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* m_context;
};

asio::ip::tcp::endpoint loopback()
{
    return {asio::ip::make_address("127.0.0.1"), 0};
}

} // namespace

SsServer::SsServer(const std::string& cipher, const std::string& password,
                   const std::vector<std::string>& extra)
    : m_port(freePort())
{
    std::vector<std::string> argv = {
        "ss-server", "-s", "127.0.0.1", "-p", std::to_string(m_port), "-k", password, "-m", cipher};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 puts the child in a new group whose id is its own pid; kill() depends on that when
    // it signals -m_pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // If the port does not open, m_pid stays set, so the destructor still ends the process.
    m_started = m_pid > 0 && waitForPort(m_port);
}

SsServer::~SsServer()
{
    kill();
}

// Can be called again: the first call leaves m_pid at -1 and the guard then returns early, so a
// test may kill the server and let the destructor run later.
void SsServer::kill()
{
    // SIGKILL, so the server cannot close its connections in order; the
    // whole group, so its plugin goes too.
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    // Reaps the child, which would otherwise stay a zombie until the test process ends.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string patternBytes(uint64_t offset, size_t count)
{
    std::string out(count, '\0');
    // Covers an offset in the middle of a word. For offset 13 the word index is 1 and the first
    // byte is byte 5 of it, shifted down by 40 bits; the loop takes a new word at 16.
    uint64_t word = splitmix(offset / 8);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t at = offset + i;
        if (at % 8 == 0)
            word = splitmix(at / 8);
        out[i] = static_cast<char>(word >> (8 * (at % 8)));
    }
    return out;
}

std::string patternDigest(uint64_t size)
{
    Sha256 sha;
    constexpr size_t kBlock = 1 << 20;
    for (uint64_t at = 0; at < size; at += kBlock) {
        const std::string block = patternBytes(at, std::min<uint64_t>(kBlock, size - at));
        sha.add(block.data(), block.size());
    }
    return sha.hex();
}

std::string fileDigest(const std::filesystem::path& file)
{
    Sha256 sha;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in) {
        // The last read may be short and set the fail state, but gcount() still tells how many
        // bytes it got, so they are added before the loop ends.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        sha.add(block.data(), static_cast<size_t>(in.gcount()));
    }
    return sha.hex();
}

PatternOrigin::PatternOrigin() : m_acceptor(m_context, loopback())
{
    m_port = m_acceptor.local_endpoint().port();
    // Queue the coroutine before the thread starts: run() returns at once when the context has no
    // work.
    asio::co_spawn(m_context, acceptLoop(), asio::detached);
    m_thread = std::thread([this] { m_context.run(); });
}

PatternOrigin::~PatternOrigin()
{
    // Ends run() even with transfers in progress; the join must come before the acceptor and
    // context are destroyed.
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
    std::string in;
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", kNoThrow);
    if (ec)
        co_return;
    // The read may go past the blank line. n counts up to and including it, so what stays in the
    // buffer is the start of the body.
    const std::string head = in.substr(0, n);
    in.erase(0, n);
    // Cuts out the text between the first two spaces: in "GET /pattern/5 HTTP/1.1" they are at 3
    // and 14, so it takes 10 characters from index 4.
    const std::string target =
        head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    std::string payload;
    uint64_t bulk = 0;
    if (target.rfind("/pattern/", 0) == 0) {
        bulk = std::stoull(target.substr(9));
    } else if (target == "/digest") {
        const auto at = head.find("Content-Length: ");
        uint64_t left = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
        Sha256 sha;
        std::vector<char> block(256 * 1024);
        const size_t early = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        sha.add(in.data(), early);
        left -= early;
        while (left > 0) {
            auto [readError, got] = co_await socket.async_read_some(
                asio::buffer(block.data(), std::min<uint64_t>(left, block.size())), kNoThrow);
            if (readError)
                co_return;
            sha.add(block.data(), got);
            left -= got;
        }
        payload = sha.hex();
    }
    // Any other path gets a 200 with an empty body, as does /pattern/0.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bulk ? bulk : payload.size()) +
        "\r\nConnection: close\r\n\r\n" + payload;
    if (auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
        writeError)
        co_return;
    constexpr size_t kBlock = 256 * 1024;
    for (uint64_t at = 0; at < bulk; at += kBlock) {
        const std::string block = patternBytes(at, std::min<uint64_t>(kBlock, bulk - at));
        auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(block), kNoThrow);
        if (writeError)
            co_return;
    }
}

BannerServer::BannerServer() : m_acceptor(m_context, loopback())
{
    m_port = m_acceptor.local_endpoint().port();
    asio::co_spawn(m_context, acceptLoop(), asio::detached);
    m_thread = std::thread([this] { m_context.run(); });
}

asio::awaitable<void> BannerServer::acceptLoop()
{
    for (;;) {
        auto [ec, socket] = co_await m_acceptor.async_accept(kNoThrow);
        if (ec)
            co_return;
        asio::co_spawn(m_context, greet(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> BannerServer::greet(asio::ip::tcp::socket socket)
{
    co_await asio::async_write(socket, asio::buffer("ready\n", 6), kNoThrow);
    char byte;
    // Waiting here keeps the socket, which this coroutine owns, open; returning right after the
    // write would close it and the client would see the stream end.
    co_await socket.async_read_some(asio::buffer(&byte, 1), kNoThrow);
}

BannerServer::~BannerServer()
{
    m_context.stop();
    m_thread.join();
}

} // namespace clash::test
