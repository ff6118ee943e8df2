#pragma once

#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvel::demo {

// One listening HTTP server on its own thread. It can be stopped and
// started again on the same port, which is how a host "goes down".
class HostServer
{
public:
    using Setup = std::function<void(httplib::Server&)>;
    // Makes the server object at each start (plain HTTP or TLS).
    using Factory = std::function<std::unique_ptr<httplib::Server>()>;

    HostServer(std::string name, std::string host, Setup setup, Factory factory = {});
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds `port` (0: any free port) and starts serving. Empty text on
    // success, else why it failed.
    std::string start(int port);
    // Serves again on the port it had; no-op while running.
    std::string restart();
    void stop();

    bool running() const;
    int port() const;
    const std::string& name() const { return m_name; }

private:
    const std::string m_name;
    const std::string m_host;
    const Setup m_setup;
    const Factory m_factory;
    mutable std::mutex m_mutex;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace corvel::demo
