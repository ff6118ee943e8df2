#pragma once

#include <string>

// One message with an optional descriptor over a SOCK_SEQPACKET Unix socket.
namespace clash::tun {

bool sendMessage(int socket, const std::string& text, int fd = -1);
// Waits up to timeoutMs (-1: for ever). fd receives the attached descriptor
// or -1. False on end of stream, error or time-out.
bool receiveMessage(int socket, std::string& text, int& fd, int timeoutMs);

} // namespace clash::tun
