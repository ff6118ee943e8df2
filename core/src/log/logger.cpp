/*
 * The process-wide log: messages at or above the current level go to a file, if one is open, and
 * to each subscribed sink. One mutex guards level, file, path, byte count and sinks, and it is
 * held for a whole write, so lines from different threads do not mix. The free functions at the
 * end log through the single instance.
 */
#include "log/logger.h"

#include <chrono>
#include <ctime>
#include <new>

namespace clash::log {
namespace {

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

// The match is exact and case-sensitive: "info" is a level, while "Info" gives nullopt.
std::optional<Level> parseLevel(std::string_view text)
{
    constexpr std::pair<std::string_view, Level> kLevels[] = {
        {"debug", Level::Debug}, {"info", Level::Info},     {"warning", Level::Warning},
        {"error", Level::Error}, {"silent", Level::Silent},
    };
    for (const auto& [name, level] : kLevels)
        if (name == text)
            return level;
    return std::nullopt;
}

std::string_view levelName(Level level)
{
    // Without a default label, compilers can warn when a new level is not handled here.
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    case Level::Silent:
        break;
    }
    return "silent";
}

Logger& Logger::instance()
{
    // Never destroyed: the library's unload hook runs after static
    // destructors at process exit and still resets the logger then. reset()
    // releases what the logger holds, so nothing outlives an unload.
    alignas(Logger) static unsigned char storage[sizeof(Logger)];
    // Built in place on first use; a static local's initialisation is thread-safe, so two threads
    // cannot both construct it.
    static Logger* const logger = new (storage) Logger;
    return *logger;
}

void Logger::setLevel(Level level)
{
    std::lock_guard lock(m_mutex);
    m_level = level;
}

Level Logger::level() const
{
    std::lock_guard lock(m_mutex);
    return m_level;
}

void Logger::setFolder(const std::filesystem::path& folder)
{
    std::lock_guard lock(m_mutex);
    m_file.close();
    m_path = folder / "clash.log";
    std::error_code ec;
    // Starts from the size already on disk, so what earlier runs wrote counts towards the
    // rotation.
    m_written = std::filesystem::exists(m_path, ec) ? std::filesystem::file_size(m_path, ec) : 0;
    // On failure file_size returns uintmax_t(-1), which must not be taken for a real size.
    if (ec)
        m_written = 0;
    m_file.open(m_path, false);
}

void Logger::rotateIfNeeded()
{
    if (m_written < kRotateBytes || m_path.empty())
        return;
    m_file.close();
    std::error_code ec;
    // The rename replaces an earlier ".1" file, so there is one old log at most.
    std::filesystem::rename(m_path, m_path.string() + ".1", ec);
    m_file.open(m_path, true);
    m_written = 0;
}

void Logger::write(Level level, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    // Silent serves as a threshold only; a message given that level is dropped whatever the
    // setting.
    if (level < m_level || level == Level::Silent)
        return;
    const std::string text(message);
    if (m_file.isOpen()) {
        const std::string line =
            timestamp() + " [" + std::string(levelName(level)) + "] " + text + "\n";
        m_file.write(line);
        m_written += line.size();
        // Checked after the line is written, so a line is never split between two files, and the
        // old one may pass kRotateBytes by the end of its last line.
        rotateIfNeeded();
    }
    // Sinks run with m_mutex held: once unsubscribe returns on another thread, that sink is not
    // running and will not be called again. A slow sink holds up every thread that logs.
    for (const auto& [id, sink] : m_sinks)
        sink(level, text);
}

int Logger::subscribe(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks.emplace(m_nextId, std::move(sink));
    return m_nextId++;
}

void Logger::unsubscribe(int id)
{
    std::lock_guard lock(m_mutex);
    m_sinks.erase(id);
}

void Logger::reset()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
    // m_nextId is left as it is, so an id from before the reset cannot remove a sink added after
    // it.
    m_sinks.clear();
    // Assigning an empty path would keep the old text's buffer, and the
    // logger is never destroyed: after an unload that block would be lost.
    std::filesystem::path().swap(m_path);
    m_written = 0;
    m_level = Level::Info;
}

void debug(std::string_view message)
{
    Logger::instance().write(Level::Debug, message);
}

void info(std::string_view message)
{
    Logger::instance().write(Level::Info, message);
}

void warning(std::string_view message)
{
    Logger::instance().write(Level::Warning, message);
}

void error(std::string_view message)
{
    Logger::instance().write(Level::Error, message);
}

} // namespace clash::log
