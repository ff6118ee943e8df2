/*
 * Turns the engine's live state into the JSON that the control interface answers with, and carries
 * out node selection and delay tests. Each method takes its own shared pointer to the current
 * runtime and holds it while it uses proxies, groups or rules, since those are raw pointers and
 * references into that runtime. Without a profile the lists come back empty, while lookups and
 * selection report that nothing was found. Delay tests run on a pool context and answer through a
 * callback.
 */
#include "engine/engine.h"
#include "engine/iso_time.h"
#include "group/select_group.h"
#include "log/logger.h"
#include "outbound/delay_probe.h"

namespace clash::engine {
namespace {

using Json = nlohmann::ordered_json;

Json entryFor(const outbound::Outbound& proxy)
{
    Json history = Json::array();
    for (const auto& record : proxy.history().snapshot())
        history.push_back({{"time", isoTime(record.time)}, {"delay", record.delay}});
    Json entry = {{"name", proxy.name()},
                  {"type", proxy.type()},
                  {"udp", proxy.udp()},
                  {"history", std::move(history)}};
    if (proxy.isGroup()) {
        // The cast is unchecked and relies on isGroup() being true for group::Group objects only.
        const auto& group = static_cast<const group::Group&>(proxy);
        // A group may have no current node, so the pointer is checked before its name is read.
        const auto* now = group.now();
        entry["now"] = now ? now->name() : "";
        Json all = Json::array();
        for (const auto* member : group.members())
            all.push_back(member->name());
        entry["all"] = std::move(all);
        entry["hidden"] = group.hidden();
    }
    return entry;
}

} // namespace

Json Engine::proxies() const
{
    Json proxies = Json::object();
    // Json is the ordered kind, so the entries keep the order that ordered() gives.
    if (auto current = runtime())
        for (const auto* proxy : current->proxies().ordered())
            proxies[proxy->name()] = entryFor(*proxy);
    return {{"proxies", std::move(proxies)}};
}

std::optional<Json> Engine::proxy(std::string_view name) const
{
    auto current = runtime();
    const auto* found = current ? current->proxies().find(name) : nullptr;
    if (!found)
        return std::nullopt;
    return entryFor(*found);
}

Status Engine::selectProxy(std::string_view group, std::string_view node)
{
    auto current = runtime();
    if (!current)
        return Status::failure("no profile loaded");
    // An unknown name gives a null pointer, which dynamic_cast passes on, so a missing group and a
    // group of another type end in the same error.
    auto* selector = dynamic_cast<group::SelectGroup*>(current->proxies().find(group));
    if (!selector)
        return Status::failure("'" + std::string(group) + "' is not a selector group");
    if (!selector->select(node))
        return Status::failure("'" + std::string(node) + "' is not a member of '" +
                               std::string(group) + "'");
    log::info("group " + std::string(group) + " now uses " + std::string(node));
    return std::monostate{};
}

// `done` runs on a pool thread, not the caller's, and gets -1 if the proxy does not exist. The
// result of a test also goes into the proxy's history, which entryFor reports.
void Engine::testDelay(std::string name, std::string url, int timeoutMs,
                       std::function<void(int)> done)
{
    auto current = runtime();
    auto* target = current ? current->proxies().find(name) : nullptr;
    auto& context = m_pool->next();
    if (!target) {
        // Posted, not called directly, so that `done` never runs inside the caller's own call,
        // where it could meet a lock the caller holds.
        asio::post(context, [done = std::move(done)] { done(-1); });
        return;
    }
    // The lambda captures nothing and gets everything as parameters: those are kept in the
    // coroutine, while captures would be gone with the temporary lambda at the first suspension.
    // `keep` holds the runtime that owns `via` until the delay is recorded and reported.
    asio::co_spawn(
        context,
        [](std::shared_ptr<Runtime> keep, outbound::Outbound* via, std::string address, int limit,
           std::function<void(int)> report) -> net::awaitable<void> {
            const int delay =
                co_await outbound::measureDelay(*via, address, std::chrono::milliseconds(limit));
            via->history().add(delay);
            report(delay);
            (void)keep;
        }(std::move(current), target, std::move(url), timeoutMs, std::move(done)),
        asio::detached);
}

Json Engine::rules() const
{
    Json list = Json::array();
    if (auto current = runtime()) {
        const auto& rules = current->rules();
        for (size_t i = 0; i < rules.size(); ++i) {
            const auto rule = rules.line(i);
            list.push_back(
                {{"type", rule.type}, {"payload", rule.payload}, {"proxy", rule.target}});
        }
    }
    return {{"rules", std::move(list)}};
}

Json Engine::connections() const
{
    Json list = Json::array();
    uint64_t up = 0;
    uint64_t down = 0;
    // Works on a snapshot, while the counters stay atomic and may go on rising as the list is
    // built.
    for (const auto& record : m_tracker.snapshot()) {
        const uint64_t upload = record->counters.up.load();
        const uint64_t download = record->counters.down.load();
        // Ports are written as strings, byte counts as numbers.
        list.push_back({
            {"id", record->id},
            {"metadata",
             {{"network", record->network},
              {"type", record->type},
              {"sourceIP", record->sourceIp},
              {"destinationIP", ""},
              {"sourcePort", std::to_string(record->sourcePort)},
              {"destinationPort", std::to_string(record->destinationPort)},
              {"host", record->host}}},
            {"upload", upload},
            {"download", download},
            {"start", isoTime(record->start)},
            {"chains", record->chains},
            {"rule", record->rule},
            {"rulePayload", record->rulePayload},
        });
        up += upload;
        down += download;
    }
    const auto& totals = relay::totalTraffic();
    return {{"downloadTotal", totals.down.load()},
            {"uploadTotal", totals.up.load()},
            {"connections", std::move(list)}};
}

} // namespace clash::engine
