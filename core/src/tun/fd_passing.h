#pragma once

#include <cstddef>
#include <string>

// One message with an optional descriptor over a SOCK_SEQPACKET Unix socket.
namespace clash::tun {

inline constexpr size_t kMaxMessageBytes = 16384;

bool sendMessage(int socket, const std::string& text, int fd = -1);

enum class Received {
    Message,
    TooLarge, // over kMaxMessageBytes: the rest is lost, text holds the start
    Closed,   // end of stream or error
    TimedOut,
};
// Waits up to timeoutMs (-1: for ever). fd receives the attached descriptor
// or -1.
Received receiveMessage(int socket, std::string& text, int& fd, int timeoutMs);

} // namespace clash::tun
