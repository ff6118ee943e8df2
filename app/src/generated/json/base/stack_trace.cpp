/*
 * Captures up to 48 return addresses of the current thread with the execinfo functions and joins
 * their descriptions into numbered lines.
 */
#include "generated/json/base/stack_trace.h"

#include <cstdlib>
#include <execinfo.h>
#include <memory>

std::string currentStackTrace()
{
    constexpr int maxFrames = 48;
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    // backtrace_symbols returns one allocated block that also holds the strings, so a single free
    // releases it all. It is null on failure, and the frames then print as "?".
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                               &std::free);
    std::string text;
    for (int i = 1; i < count; ++i) {
        if (!text.empty())
            text += '\n';
        text += "#" + std::to_string(i - 1) + " ";
        text += symbols ? symbols.get()[i] : "?";
    }
    return text;
}
