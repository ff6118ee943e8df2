/*
 * Resolves paths against a home folder, refusing those that end up outside it, and writes files by
 * way of a temporary one. Both path functions make home canonical first and finish in
 * resolvedInside, which judges the path after symbolic links are followed. pathInsideHome accepts
 * a place anywhere below home, while providerCachePath always puts the file under kProviderFolder.
 * writeFileAtomically checks no location itself, so the path it gets should already be resolved.
 */
#include "provider/home_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace clash::provider {

namespace fs = std::filesystem;

namespace {

// wanted, with "..", and symbolic links of the parts that exist, followed,
// when it still lies inside folder (which must be canonical).
Result<fs::path> resolvedInside(const fs::path& folder, const fs::path& wanted,
                                std::string_view written)
{
    std::error_code ec;
    // The weak form allows the tail of the path not to exist, as with a file that has yet to be
    // written.
    const fs::path resolved = fs::weakly_canonical(wanted, ec);
    if (ec)
        return Result<fs::path>::failure("the path " + std::string(written) +
                                         " cannot be resolved: " + ec.message());
    // Compares whole components, so /home/ab does not count as inside /home/a, as it would with a
    // string prefix.
    const auto [folderEnd, at] =
        std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    // Reaching the end of resolved as well means it is the folder itself, which is refused too.
    if (folderEnd != folder.end() || at == resolved.end())
        return Result<fs::path>::failure("the path " + std::string(written) +
                                         " lies outside the home folder");
    return resolved;
}

Result<fs::path> canonicalHome(const fs::path& home)
{
    std::error_code ec;
    fs::path root = fs::canonical(home, ec);
    if (ec || home.empty())
        return Result<fs::path>::failure("the home folder " + home.string() + " cannot be opened");
    return root;
}

} // namespace

Result<fs::path> pathInsideHome(const fs::path& home, std::string_view path)
{
    const auto root = canonicalHome(home);
    if (!root)
        return root;
    fs::path wanted(path);
    if (wanted.empty())
        return Result<fs::path>::failure("the path is empty");
    // An absolute path is taken as it stands and passes only if it resolves to somewhere below
    // root.
    if (wanted.is_relative())
        wanted = root.value() / wanted;
    return resolvedInside(root.value(), wanted, path);
}

Result<CachePath> providerCachePath(const fs::path& home, std::string_view path)
{
    using R = Result<CachePath>;
    const auto root = canonicalHome(home);
    if (!root)
        return R::failure(root.error());
    const fs::path folder = root.value() / kProviderFolder;
    // Works on the text alone and folds "a/../x.yaml" into "x.yaml", so a relative path that
    // climbs out has its ".." at the very front.
    fs::path written = fs::path(path).lexically_normal();
    bool moved = false;
    if (written.is_absolute()) {
        // With root /h, /h/sub/x.yaml becomes sub/x.yaml, while /etc/x.yaml becomes ../etc/x.yaml;
        // the latter counts as moved and keeps only x.yaml.
        const fs::path inHome = written.lexically_relative(root.value());
        moved = inHome.empty() || *inHome.begin() == "..";
        written = moved ? written.filename() : inHome;
    }
    if (!written.empty() && *written.begin() == "..")
        return R::failure("the path " + std::string(path) + " lies outside the home folder");
    // "providers/x.yaml" is already where it belongs; it is not moved twice.
    if (!written.empty() && *written.begin() == kProviderFolder)
        written = written.lexically_relative(kProviderFolder);
    // A path that was just kProviderFolder has become "." by now, and one ending in a slash has no
    // filename.
    if (written.empty() || written == "." || !written.has_filename())
        return R::failure("the path " + std::string(path) + " names no file");
    // The checks so far looked only at the text; this one catches a symbolic link below folder
    // that leads out of it.
    auto resolved = resolvedInside(folder, folder / written, path);
    if (!resolved)
        return R::failure(resolved.error());
    return CachePath{std::move(resolved.value()), moved};
}

Status writeFileAtomically(const fs::path& path, std::string_view text)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return Status::failure("cannot create " + path.parent_path().string() + ": " +
                               ec.message());
    // Staying in the same folder keeps both names on one filesystem, which rename needs in order
    // to replace the target in one step.
    const fs::path temporary = path.string() + ".part";
    // O_TRUNC clears what an interrupted write may have left behind. Mode 0600 applies when the
    // file is created, and the rename carries it over to the final name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::failure("cannot write " + temporary.string() + ": " + std::strerror(errno));
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from what was accepted and repeats
    // a call broken off by a signal.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    const bool complete = written == text.size() && ::fsync(fd) == 0;
    const int closeResult = ::close(fd);
    // The rename runs only if everything before it succeeded; otherwise an existing file at path
    // stays as it was.
    if (!complete || closeResult != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because removing the temporary file can change errno.
        const std::string reason = std::strerror(errno);
        fs::remove(temporary, ec);
        return Status::failure("cannot write " + path.string() + ": " + reason);
    }
    return std::monostate{};
}

} // namespace clash::provider
