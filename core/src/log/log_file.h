#pragma once

#include <filesystem>
#include <string_view>

namespace clash::log {

// The log's file, appended to line by line. Its descriptor is close-on-exec:
// a process the host starts must not hold the log open (and keep writing
// to it, or keep a rotated file alive).
class LogFile
{
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens path for appending, emptied first when truncate; false when it
    // cannot be opened (the log then goes to subscribers only).
    bool open(const std::filesystem::path& path, bool truncate);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Writes all of text; false when the file refused some of it.
    bool write(std::string_view text);

private:
    int m_fd = -1;
};

} // namespace clash::log
