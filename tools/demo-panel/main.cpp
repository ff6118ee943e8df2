/*
 * Starts the demo panel server and keeps it running until SIGINT or SIGTERM, or just prints a
 * password hash or the usage text. Options are parsed first, then the data file is loaded and
 * handed over to the server, whose threads do the work while main waits. Bad usage exits with 2, a
 * failed load or start with 1.
 */
#include "account_store.h"
#include "data_file.h"
#include "demo_server.h"
#include "options.h"
#include "password_hash.h"

#include <csignal>
#include <iostream>

using namespace corvel::demo;

namespace {

int printHash()
{
    std::string password;
    std::getline(std::cin, password);
    if (password.empty()) {
        std::cerr << "corvel-demo-panel: no password on stdin\n";
        return 2;
    }
    std::cout << hashPassword(password) << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseOptions({argv + 1, argv + argc});
    if (!parsed.error.empty()) {
        std::cerr << "corvel-demo-panel: " << parsed.error << "\n" << usageText();
        return 2;
    }
    if (parsed.options.help) {
        std::cout << usageText();
        return 0;
    }
    if (parsed.options.hashPassword)
        return printHash();

    auto data = loadDataFile(parsed.options.dataPath, unixNow());
    if (!data.error.empty()) {
        std::cerr << "corvel-demo-panel: " << data.error << "\n";
        return 1;
    }
    // Blocked before any server thread exists, so only sigwait() sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    DemoServer server(parsed.options, std::move(data.data));
    if (auto error = server.start(); !error.empty()) {
        std::cerr << "corvel-demo-panel: " << error << "\n";
        return 1;
    }
    const auto ports = server.portsJson();
    // The ports go to stdout as JSON and are flushed at once, so a program that started this one
    // can read them through a pipe; messages for people go to stderr.
    std::cout << ports.dump() << std::endl;
    std::cerr << "[demo-panel] panel at http://" << ports["host"].get<std::string>() << ":"
              << ports["panel"] << " (demo accounts: tools/demo-panel/README.md)" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    std::cerr << "[demo-panel] stopping on signal " << received << std::endl;
    server.stop();
    return 0;
}
