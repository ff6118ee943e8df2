// A core in a process of its own, for tests that kill it: loads the profile
// given (TUN mode included) and waits to be killed.
#include "engine/engine.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: clash_tun_host HOME PROFILE\n");
        return 2;
    }
    clash::engine::Engine engine;
    engine.setHome(argv[1]);
    const auto started = engine.startFile(argv[2]);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    std::printf("up\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
