/*
 * Runs an httplib server on a background thread that can be stopped and started repeatedly.
 * start() builds a new server object, registers the routes and binds in the caller's thread, so
 * failures come back as text; only the accept loop runs in the background. The mutex guards the
 * server, thread and port together.
 */
#include "host_server.h"

namespace corvel::demo {

HostServer::HostServer(std::string name, std::string host, Setup setup, Factory factory)
    : m_name(std::move(name)), m_host(std::move(host)), m_setup(std::move(setup)),
      m_factory(std::move(factory))
{}

HostServer::~HostServer()
{
    stop();
}

std::string HostServer::start(int port)
{
    std::lock_guard lock(m_mutex);
    if (m_server)
        return {};
    auto server = m_factory ? m_factory() : std::make_unique<httplib::Server>();
    if (!server || !server->is_valid())
        return m_name + ": cannot set up the server";
    m_setup(*server);
    const int bound = port == 0 ? server->bind_to_any_port(m_host)
                                : (server->bind_to_port(m_host, port) ? port : -1);
    if (bound <= 0)
        return m_name + ": cannot listen on " + m_host + ":" + std::to_string(port);
    // stop() leaves this value alone, which is what lets restart() bind the same port again.
    m_port = bound;
    m_server = std::move(server);
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // httplib ignores stop() until its loop runs; wait for it so a quick
    // stop cannot be lost. The socket already queues connections meanwhile.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

std::string HostServer::restart()
{
    // port() takes and releases the mutex before start() locks it; holding it across both calls
    // would deadlock.
    const int previous = port();
    return start(previous);
}

void HostServer::stop()
{
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    {
        // Ownership moves out under the lock and the join happens after it, so running() and
        // port() need not wait for the loop to end.
        std::lock_guard lock(m_mutex);
        server = std::move(m_server);
        thread = std::move(m_thread);
    }
    if (!server)
        return;
    server->stop();
    if (thread.joinable())
        thread.join();
}

bool HostServer::running() const
{
    std::lock_guard lock(m_mutex);
    return m_server != nullptr;
}

int HostServer::port() const
{
    std::lock_guard lock(m_mutex);
    return m_port;
}

} // namespace corvel::demo
