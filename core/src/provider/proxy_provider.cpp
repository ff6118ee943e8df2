/*
 * Turns a provider's list text into nodes and, for http providers, keeps that text fresh.
 * loadFile() and update() both hand what they read to accept(), which parses it and then swaps
 * text and snapshot under m_mutex. startRefresh() spawns refresh(), a loop that sleeps on m_timer
 * and calls update() until m_stopped is set. The cache file's modification time carries a list's
 * age across restarts, so loadFile() has to run before startRefresh() for the first wait to count
 * from the last download.
 */
#include "provider/proxy_provider.h"

#include "config/text_util.h"
#include "log/logger.h"
#include "provider/home_path.h"
#include "provider/http_fetch.h"
#include "provider/node_list.h"

#include <fstream>
#include <iterator>

namespace clash::provider {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A download that failed is tried again this soon, or at the interval if shorter.
constexpr std::chrono::seconds kRetryAfter{60};

std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return text;
}

// Converts from the file clock to the system clock, so that the result can be compared with
// Clock::now().
std::optional<Clock::time_point> modifiedAt(const fs::path& path)
{
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(time));
}

void logWarnings(const config::LoadReport& report)
{
    for (const auto& warning : report.warnings)
        log::warning(warning);
}

} // namespace

// std::make_shared cannot reach the private constructor. The shared owner is required:
// startRefresh() calls shared_from_this().
std::shared_ptr<ProxyProvider> ProxyProvider::make(config::ProxyProviderConfig config,
                                                   std::filesystem::path home)
{
    return std::shared_ptr<ProxyProvider>(new ProxyProvider(std::move(config), std::move(home)));
}

// m_filter reads the m_config member, not the moved-from parameter, which works because the class
// declares m_config first.
ProxyProvider::ProxyProvider(config::ProxyProviderConfig config, std::filesystem::path home)
    : m_config(std::move(config)), m_home(std::move(home)),
      m_filter(NameFilter::make(m_config.filter, m_config.excludeFilter))
{}

Snapshot ProxyProvider::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

void ProxyProvider::loadFile(config::LoadReport& report)
{
    const std::string label = "proxy provider " + config::quotedText(m_config.name);
    if (!m_filter) {
        report.warn(label + ": " + m_filter.error() + "; none of its nodes are used");
        return;
    }
    const auto path = filePath();
    if (!path) {
        report.warn(label + " left out: " + path.error());
        return;
    }
    if (isHttp()) {
        if (const auto cache = providerCachePath(m_home, m_config.path); cache && cache->moved)
            report.warn(label + ": its path " + m_config.path +
                        " lies outside the home folder; its list is kept in " +
                        cache->path.string());
    }
    const auto text = readFile(path.value());
    if (!text) {
        // An http provider without a cache yet downloads its list after the load.
        if (!isHttp())
            report.warn(label + ": its file " + m_config.path + " cannot be read");
        return;
    }
    if (const auto accepted = accept(*text, report); !accepted) {
        report.warn(label + ": " + m_config.path + " is " + accepted.error());
        return;
    }
    // accept() has just stamped the list with the current time; the file's own time replaces it so
    // that refresh() sees the real age. With an interval of 3600 seconds and a cache written 600
    // seconds ago, the first wait is 3000 seconds.
    std::lock_guard lock(m_mutex);
    m_snapshot.updatedAt = modifiedAt(path.value()).value_or(m_snapshot.updatedAt);
}

bool ProxyProvider::stale() const
{
    if (!isHttp())
        return false;
    const auto path = filePath();
    const auto at = path ? modifiedAt(path.value()) : std::nullopt;
    if (!at)
        return path.ok(); // no cache yet; a path that was refused is never fetched
    return m_config.intervalSeconds > 0 &&
           Clock::now() - *at >= std::chrono::seconds(m_config.intervalSeconds);
}

Result<std::filesystem::path> ProxyProvider::filePath() const
{
    if (!isHttp())
        return pathInsideHome(m_home, m_config.path);
    auto cache = providerCachePath(m_home, m_config.path);
    if (!cache)
        return Result<fs::path>::failure(cache.error());
    return std::move(cache->path);
}

// Parsing comes before the lock, so snapshot() callers do not wait for it and a failure returns
// with nothing replaced. The change test compares raw text: a reformatted list counts as changed
// even if its nodes are equal.
Result<bool> ProxyProvider::accept(std::string text, config::LoadReport& report)
{
    auto nodes = readNodeList(text, m_config.name, m_filter.value(), report);
    if (!nodes)
        return Result<bool>::failure(nodes.error());
    std::lock_guard lock(m_mutex);
    const bool changed = text != m_text;
    m_text = std::move(text);
    m_snapshot.nodes = std::move(nodes.value());
    m_snapshot.updatedAt = Clock::now();
    return changed;
}

net::awaitable<Result<bool>> ProxyProvider::update()
{
    using R = Result<bool>;
    if (!m_filter)
        co_return R::failure(m_filter.error());
    const auto path = filePath();
    if (!path)
        co_return R::failure(path.error());
    std::optional<std::string> text;
    if (isHttp()) {
        auto body = co_await fetchText(m_config.url);
        if (!body)
            co_return R::failure("download failed: " + body.error());
        text = std::move(body.value());
    } else {
        text = readFile(path.value());
        if (!text)
            co_return R::failure("its file " + m_config.path + " cannot be read");
    }
    config::LoadReport report;
    auto accepted = accept(*text, report);
    logWarnings(report);
    if (!accepted)
        co_return R::failure("the answer is " + accepted.error());
    if (isHttp()) {
        // Written only after accept() took the list, so an unusable answer never replaces a good
        // cache. An unchanged list is written too, which renews the file time that stale() reads.
        if (Status written = writeFileAtomically(path.value(), *text); !written)
            log::warning("proxy provider " + config::quotedText(m_config.name) +
                         ": the list is in use but not cached: " + written.error());
    }
    co_return accepted;
}

void ProxyProvider::startRefresh(net::Executor executor, std::function<void()> onChange)
{
    if (!isHttp() || m_started.exchange(true))
        return;
    m_timer = std::make_shared<asio::steady_timer>(executor);
    asio::co_spawn(executor, refresh(shared_from_this(), std::move(onChange)), asio::detached);
}

void ProxyProvider::stop()
{
    // The flag is set before the cancel, so the woken coroutine sees it and leaves its loop. The
    // cancel is posted because a timer object must not be used from two threads at once.
    m_stopped = true;
    if (auto timer = m_timer)
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

// Holding self in the coroutine keeps the provider alive while a wait or a download is pending,
// even after its other owners let it go.
net::awaitable<void> ProxyProvider::refresh(std::shared_ptr<ProxyProvider> self,
                                            std::function<void()> onChange)
{
    using std::chrono::seconds;
    const seconds interval(self->m_config.intervalSeconds);
    const std::string label = "proxy provider " + config::quotedText(self->m_config.name);
    seconds wait(0);
    if (!self->stale()) {
        if (interval.count() == 0)
            co_return;
        // If the cache file was fresh but its text was rejected, updatedAt is still the epoch; the
        // age is then huge and the wait becomes 0.
        const auto age = Clock::now() - self->snapshot().updatedAt;
        wait = std::max(seconds(0), interval - std::chrono::duration_cast<seconds>(age));
    }
    while (!self->m_stopped) {
        if (wait.count() > 0) {
            self->m_timer->expires_after(wait);
            co_await self->m_timer->async_wait(net::kNoThrow);
            if (self->m_stopped)
                break;
        }
        const auto result = co_await self->update();
        if (self->m_stopped)
            break;
        if (!result) {
            log::warning(label + " not updated: " + result.error() + "; it keeps its " +
                         std::to_string(self->snapshot().nodes.size()) + " nodes");
        } else if (result.value()) {
            log::info(label + " updated: " + std::to_string(self->snapshot().nodes.size()) +
                      " nodes");
            onChange();
        }
        // With an interval of 0 one successful download is enough; a failed one goes on to the
        // retry below.
        if (result && interval.count() == 0)
            break;
        // After a failure an interval of 3600 waits 60 seconds, one of 30 waits 30, and one of 0
        // waits 60.
        wait = result ? interval : std::min(interval.count() ? interval : kRetryAfter, kRetryAfter);
    }
}

} // namespace clash::provider
