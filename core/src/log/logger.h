#pragma once

#include "log/log_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace clash::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3, Silent = 4 };

// "debug", "info", "warning", "error", "silent"; nullopt for anything else.
std::optional<Level> parseLevel(std::string_view text);
std::string_view levelName(Level level);

// Leveled log of the core: lines at or above the profile's "log-level" go to
// a size-rotated file in the home folder and to every /logs subscriber.
class Logger
{
public:
    using Sink = std::function<void(Level, const std::string&)>;
    static constexpr uintmax_t kRotateBytes = 4 * 1024 * 1024;

    static Logger& instance();

    void setLevel(Level level);
    Level level() const;
    // Opens "clash.log" in folder; the previous file is kept as "clash.log.1".
    void setFolder(const std::filesystem::path& folder);
    void write(Level level, std::string_view message);

    // Subscribers see every line at or above the logger's level; they must
    // not block and must not log.
    int subscribe(Sink sink);
    void unsubscribe(int id);
    // Closes the file and drops subscribers (library unload).
    void reset();

private:
    void rotateIfNeeded();

    mutable std::mutex m_mutex;
    Level m_level = Level::Info;
    std::filesystem::path m_path;
    LogFile m_file;
    uintmax_t m_written = 0;
    std::map<int, Sink> m_sinks;
    int m_nextId = 1;
};

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

} // namespace clash::log
