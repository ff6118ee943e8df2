#pragma once

#include "behaviour.h"

#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <mutex>

namespace corvel::demo {

// Delays that shutdown can cut short, so a stop never waits for a switch's
// long delay to run out.
class Sleeper
{
public:
    // False when woken by stopAll().
    bool sleepFor(int milliseconds);
    void stopAll();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

void sendJson(httplib::Response& response, int status, const Json& body);
// The panel's error envelope: {"message": text, "data": null}.
void sendMessage(httplib::Response& response, int status, const std::string& message);

using Answer = std::function<void(httplib::Response&)>;

// Answers a request the way the switch says: first its delay, then either
// the endpoint's own answer (`normal`, with a forced 2xx status if set) or
// the replacement body and status.
void answer(const Behaviour& behaviour, Sleeper& sleeper, httplib::Response& response,
            const Answer& normal);

} // namespace corvel::demo
