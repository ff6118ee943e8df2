#include "provider/home_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace clash::provider {

namespace fs = std::filesystem;

Result<fs::path> pathInsideHome(const fs::path& home, std::string_view path)
{
    using R = Result<fs::path>;
    std::error_code ec;
    const fs::path root = fs::canonical(home, ec);
    if (ec || home.empty())
        return R::failure("the home folder " + home.string() + " cannot be opened");
    fs::path wanted(path);
    if (wanted.empty())
        return R::failure("the path is empty");
    if (wanted.is_relative())
        wanted = root / wanted;
    const fs::path resolved = fs::weakly_canonical(wanted, ec);
    if (ec)
        return R::failure("the path " + std::string(path) + " cannot be resolved: " + ec.message());
    const auto [rootEnd, at] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (rootEnd != root.end() || at == resolved.end())
        return R::failure("the path " + std::string(path) + " lies outside the home folder");
    return resolved;
}

Status writeFileAtomically(const fs::path& path, std::string_view text)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return Status::failure("cannot create " + path.parent_path().string() + ": " +
                               ec.message());
    const fs::path temporary = path.string() + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::failure("cannot write " + temporary.string() + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool complete = written == text.size() && ::fsync(fd) == 0;
    const int closeResult = ::close(fd);
    if (!complete || closeResult != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        fs::remove(temporary, ec);
        return Status::failure("cannot write " + path.string() + ": " + reason);
    }
    return std::monostate{};
}

} // namespace clash::provider
