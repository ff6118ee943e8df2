/*
 * Provides UDP peers for tests and a client that reaches them through a SOCKS5 proxy. The echo
 * server and the DNS responder run the same receive loop on a thread of their own and differ in
 * the function that turns a datagram into a reply. DNS messages are written and read by hand, in
 * network byte order, for both the responder and the query helpers. The client negotiates its
 * relay over TCP in the constructor, then wraps each datagram in a SOCKS5 header; the TCP
 * connection has to stay open for as long as the relay is used.
 */
#include "support/udp_peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace clash::test {

// The first 4 bytes are the sequence in host byte order, so the size is at least 4. The rest
// depends on sequence and position, which makes mixed-up or damaged data show: for sequence 2,
// byte 5 is (262 + 35) & 0xff = 41.
std::string numbered(uint32_t sequence, size_t size)
{
    std::string datagram(std::max<size_t>(size, 4), '\0');
    for (size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<char>((sequence * 131 + i * 7) & 0xff);
    std::memcpy(datagram.data(), &sequence, 4);
    return datagram;
}

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A UDP socket bound to 127.0.0.1:0 with room for bursts; its port in `port`.
int boundUdpSocket(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 8 MiB; the kernel may grant less.
    const int room = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    auto address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Port 0 was bound, so the number the kernel chose has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A timeout and a poll error both give false.
bool readable(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) == 1 && (entry.revents & POLLIN);
}

// Serves datagrams until the owner sets stop.
template <typename Answer> void serveDatagrams(int fd, const std::atomic<bool>& stop, Answer answer)
{
    // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off.
    std::vector<char> buffer(70000);
    while (!stop) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        // Checked again after the read, because the datagram that wakes the loop for stopping must
        // not be answered.
        if (n < 0 || stop)
            return;
        const std::string reply = answer(std::string(buffer.data(), static_cast<size_t>(n)));
        // An empty reply means silence, so a zero-length datagram is not echoed.
        if (!reply.empty())
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

// Ends a thread blocked in recvfrom: a zero-length datagram to itself makes
// the read return and the loop sees the stop.
void stopServing(int fd, uint16_t port, std::atomic<bool>& stop, std::thread& thread)
{
    // Set before the wake-up datagram is sent; otherwise the loop could consume it, see no stop,
    // and block again.
    stop = true;
    const int poke = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto address = loopback(port);
    ::sendto(poke, "", 0, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(poke);
    // Joined before the socket closes, so the thread cannot read from a descriptor number that has
    // been reused.
    thread.join();
    ::close(fd);
}

void putShort(std::string& out, uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

uint16_t shortAt(const std::string& bytes, size_t at)
{
    // The casts keep bytes above 0x7f from being sign-extended. The caller makes sure that at + 1
    // is inside the text.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

// The question's name as dotted text, and where the question ends.
std::optional<std::pair<std::string, size_t>> questionName(const std::string& query)
{
    std::string name;
    // The question follows the 12-byte header.
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        const size_t label = static_cast<uint8_t>(query[at]);
        // Labels are at most 63 bytes; larger values include compression pointers, which are
        // refused here.
        if (label > 63 || at + 1 + label > query.size())
            return std::nullopt;
        name += (name.empty() ? "" : ".") + query.substr(at + 1, label);
        at += 1 + label;
    }
    // Five bytes must remain: the closing zero, the type and the class. For "a.test" the zero is
    // at 19, so the question ends at 24.
    if (at + 5 > query.size())
        return std::nullopt;
    return std::make_pair(name, at + 5);
}

std::string dnsAnswerFor(const std::string& query)
{
    if (query.size() < 12)
        return {};
    const auto question = questionName(query);
    if (!question)
        return {};
    const auto& [name, end] = *question;
    const bool known = name.size() > 5 && name.ends_with(".test");
    std::string reply;
    putShort(reply, shortAt(query, 0));
    // Both values mark a response with recursion desired and available; the final 3 says that the
    // name does not exist.
    putShort(reply, known ? 0x8180 : 0x8183);
    putShort(reply, 1);
    putShort(reply, known ? 1 : 0);
    putShort(reply, 0);
    putShort(reply, 0);
    // Copies the question alone, matching the zero counts above even when the query carried
    // additional records.
    reply += query.substr(12, end - 12);
    if (known) {
        putShort(reply, 0xc00c); // the name, by pointer to the question
        putShort(reply, 1);      // A
        putShort(reply, 1);      // IN
        // A lifetime of 60 seconds. The length is given because the text starts with zero bytes.
        reply += std::string("\0\0\0\x3c", 4);
        putShort(reply, 4);
        in_addr address{};
        ::inet_pton(AF_INET, DnsResponder::kDnsAddress, &address);
        reply.append(reinterpret_cast<const char*>(&address), 4);
    }
    return reply;
}

} // namespace

UdpEchoServer::UdpEchoServer()
{
    // Bound before the thread starts, so the port is known when the constructor returns and early
    // datagrams wait in the socket.
    m_fd = boundUdpSocket(m_port);
    m_thread = std::thread([this] {
        serveDatagrams(m_fd, m_stop, [this](std::string datagram) {
            ++m_received;
            return datagram;
        });
    });
}

UdpEchoServer::~UdpEchoServer()
{
    stopServing(m_fd, m_port, m_stop, m_thread);
}

DnsResponder::DnsResponder()
{
    m_fd = boundUdpSocket(m_port);
    m_thread = std::thread([this] { serveDatagrams(m_fd, m_stop, dnsAnswerFor); });
}

DnsResponder::~DnsResponder()
{
    stopServing(m_fd, m_port, m_stop, m_thread);
}

// Each label is preceded by its length and a zero ends the name: "a.test" becomes 1, "a", 4,
// "test", 0.
std::string dnsQuery(uint16_t id, const std::string& name)
{
    std::string query;
    putShort(query, id);
    putShort(query, 0x0100); // recursion desired
    putShort(query, 1);
    putShort(query, 0);
    putShort(query, 0);
    putShort(query, 0);
    size_t start = 0;
    while (start < name.size()) {
        // The last label has no dot after it, so npos is cut to the end of the name. A trailing
        // dot adds no label.
        const size_t dot = std::min(name.find('.', start), name.size());
        query += static_cast<char>(dot - start);
        query += name.substr(start, dot - start);
        start = dot + 1;
    }
    query += '\0';
    putShort(query, 1);
    putShort(query, 1);
    return query;
}

// Three outcomes: an address, an empty text when the name does not exist, and nothing when the
// response is unusable or for another id.
std::optional<std::string> dnsAnswer(const std::string& response, uint16_t id)
{
    if (response.size() < 12 || shortAt(response, 0) != id || !(response[2] & 0x80))
        return std::nullopt;
    if ((shortAt(response, 2) & 0x0f) == 3)
        return std::string();
    const auto question = questionName(response);
    if (!question || shortAt(response, 6) == 0)
        return std::nullopt;
    // Skips the first record's fields up to its address: 2 bytes of name pointer, 2 of type, 2 of
    // class, 4 of lifetime and 2 of length. This relies on the name being a pointer, as
    // dnsAnswerFor() writes it.
    const size_t rdata = question->second + 12;
    if (response.size() < rdata + 4)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, response.data() + rdata, text, sizeof text);
    return std::string(text);
}

// Stops at the first step that fails; the UDP socket is only made once the proxy has granted a
// relay.
Socks5UdpClient::Socks5UdpClient(uint16_t proxyPort)
{
    m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto proxy = loopback(proxyPort);
    if (::connect(m_control, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0)
        return;
    const auto exchangeBytes = [this](const std::string& out, size_t want) {
        if (::send(m_control, out.data(), out.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(out.size()))
            return std::string();
        std::string in;
        char buffer[64];
        // TCP may deliver a reply in pieces, so this reads until `want` bytes are there. A close
        // or 10 seconds of silence ends it early, and callers recognise that by the short result.
        while (in.size() < want && readable(m_control, 10000)) {
            const ssize_t n =
                ::recv(m_control, buffer, std::min(sizeof buffer, want - in.size()), 0);
            if (n <= 0)
                break;
            in.append(buffer, static_cast<size_t>(n));
        }
        return in;
    };
    // Offers one method, no authentication, and goes on only if the proxy picks it.
    if (exchangeBytes(std::string("\x05\x01\x00", 3), 2) != std::string("\x05\x00", 2))
        return;
    // No client address yet: all zeros, as RFC 1928 allows.
    const std::string reply = exchangeBytes(std::string("\x05\x03\x00\x01\0\0\0\0\0\0", 10), 10);
    if (reply.size() < 2)
        return;
    // Stored before the checks below, so the code of a refusal is kept even when the reply is
    // short.
    m_replyCode = static_cast<uint8_t>(reply[1]);
    // Only an IPv4 relay address is accepted: 4 bytes of header, 4 of address and 2 of port make
    // the 10.
    if (reply.size() < 10 || m_replyCode != 0 || reply[3] != 1)
        return;
    uint16_t ownPort = 0;
    m_udp = boundUdpSocket(ownPort);
    // Only the port is taken from the reply; send() always goes to the loopback address.
    m_relayPort = shortAt(reply, 8);
}

Socks5UdpClient::~Socks5UdpClient()
{
    closeControl();
    if (m_udp >= 0)
        ::close(m_udp);
}

bool Socks5UdpClient::send(const std::string& host, uint16_t port, const std::string& payload,
                           uint8_t fragment)
{
    std::string datagram{'\0', '\0', static_cast<char>(fragment)};
    in_addr v4{};
    // Text that is not a dotted IPv4 address goes out as a name for the proxy to resolve.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        datagram += '\x01';
        datagram.append(reinterpret_cast<const char*>(&v4), 4);
    } else {
        datagram += '\x03';
        // The length has a single byte, so a name may have at most 255.
        datagram += static_cast<char>(host.size());
        datagram += host;
    }
    putShort(datagram, port);
    datagram += payload;
    auto relay = loopback(m_relayPort);
    // True means the kernel took the whole datagram, not that it arrived.
    return ::sendto(m_udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay),
                    sizeof relay) == static_cast<ssize_t>(datagram.size());
}

std::optional<Socks5UdpClient::Datagram> Socks5UdpClient::receive(std::chrono::milliseconds limit)
{
    if (m_udp < 0 || !readable(m_udp, static_cast<int>(limit.count())))
        return std::nullopt;
    std::string buffer(70000, '\0');
    const ssize_t n = ::recv(m_udp, buffer.data(), buffer.size(), 0);
    // Ten bytes are an IPv4 header with an empty payload. The third byte is the fragment number,
    // and fragments are not accepted.
    if (n < 10 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0)
        return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    Datagram datagram;
    // Moves on to the port: 8 for an IPv4 address, 4 + 1 + 11 = 16 for a name of 11 bytes.
    size_t at = 4;
    if (buffer[3] == 1) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, buffer.data() + 4, text, sizeof text);
        datagram.host = text;
        at += 4;
    } else if (buffer[3] == 3) {
        const size_t length = static_cast<uint8_t>(buffer[4]);
        datagram.host = buffer.substr(5, length);
        at += 1 + length;
    } else {
        return std::nullopt;
    }
    datagram.port = shortAt(buffer, at);
    datagram.payload = buffer.substr(at + 2);
    return datagram;
}

std::optional<std::string> Socks5UdpClient::exchange(const std::string& host, uint16_t port,
                                                     const std::string& payload)
{
    if (!send(host, port, payload))
        return std::nullopt;
    // Takes the next datagram that arrives, without comparing its sender to the host asked.
    auto answer = receive();
    if (!answer)
        return std::nullopt;
    return answer->payload;
}

void Socks5UdpClient::closeControl()
{
    if (m_control >= 0)
        ::close(m_control);
    // Makes a second call harmless, as when a test closes the connection before the destructor
    // does.
    m_control = -1;
}

size_t openDescriptorCount()
{
    size_t count = 0;
    // The listing itself holds a descriptor open and counts it, so compare two results rather than
    // rely on one.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace clash::test
