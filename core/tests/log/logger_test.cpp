/*
 * Tests the logger through its single shared instance: level filtering, subscribers, rotation and
 * the close-on-exec flag of its file. Each fixture test points the logger at a fresh temporary
 * folder, logs through the free functions and then inspects the files there. As the instance
 * outlives a test, TearDown has to reset it.
 */
#include "log/logger.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace clash;

namespace {

// A missing file reads as an empty string, so a check that some text is absent needs another that
// finds text in the same file.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LoggerTest : public ::testing::Test
{
protected:
    // Runs before the fixture's members are destroyed, so the folder still exists while the logger
    // is reset.
    void TearDown() override { log::Logger::instance().reset(); }
    test::TempDir m_home;
};

} // namespace

TEST_F(LoggerTest, WritesLinesAtOrAboveTheLevelToFileAndSubscribers)
{
    auto& logger = log::Logger::instance();
    logger.setFolder(m_home.path());
    logger.setLevel(log::Level::Warning);
    std::vector<std::string> seen;
    const int id = logger.subscribe([&](log::Level level, const std::string& text) {
        seen.push_back(std::string(log::levelName(level)) + ":" + text);
    });
    log::debug("quiet debug");
    log::info("quiet info");
    log::warning("loud warning");
    log::error("loud error");
    logger.unsubscribe(id);
    // Leaving ends delivery to the subscriber only; the file must still get this line.
    log::error("after unsubscribe");
    EXPECT_EQ(seen, (std::vector<std::string>{"warning:loud warning", "error:loud error"}));
    const std::string text = readFile(m_home.path() / "clash.log");
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    EXPECT_NE(text.find("[warning] loud warning"), std::string::npos);
    EXPECT_NE(text.find("[error] after unsubscribe"), std::string::npos);
}

TEST_F(LoggerTest, RotatesTheFileWhenItGrowsTooLarge)
{
    auto& logger = log::Logger::instance();
    logger.setFolder(m_home.path());
    const std::string line(1024, 'x');
    // Counts message bytes alone. Whatever the logger adds to a line makes the file grow faster,
    // so the limit is passed in any case.
    for (uintmax_t written = 0; written <= log::Logger::kRotateBytes + 4096; written += line.size())
        log::info(line);
    log::info("fresh line");
    EXPECT_TRUE(std::filesystem::exists(m_home.path() / "clash.log.1"));
    EXPECT_LT(std::filesystem::file_size(m_home.path() / "clash.log"),
              log::Logger::kRotateBytes / 2);
    EXPECT_NE(readFile(m_home.path() / "clash.log").find("fresh line"), std::string::npos);
}

TEST(LogLevels, ParseTheProfileNames)
{
    EXPECT_EQ(log::parseLevel("debug"), log::Level::Debug);
    EXPECT_EQ(log::parseLevel("silent"), log::Level::Silent);
    EXPECT_EQ(log::parseLevel("verbose"), std::nullopt);
}

namespace {

// The descriptor of this process that has path open; -1 when none has.
int descriptorOf(const std::filesystem::path& path)
{
    // Entries here are links named after the descriptor number. One that cannot be read yields an
    // empty path, which does not match.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

} // namespace

// A program the host starts must not inherit the log: it would keep the file
// (and, after a rotation, the old one) open for as long as it runs.
TEST_F(LoggerTest, TheFileIsClosedOnExecAlsoAfterARotation)
{
    auto& logger = log::Logger::instance();
    logger.setFolder(m_home.path());
    log::info("first line");
    // The links under /proc hold resolved paths, so a symlink in the temporary folder's path would
    // defeat the comparison. canonical() throws when the file is missing, hence the line logged
    // first.
    const auto path = std::filesystem::canonical(m_home.path() / "clash.log");
    const std::string line(1024, 'x');
    for (const bool rotate : {false, true}) {
        // The first pass skips this loop and checks the file as first opened; the second writes
        // past the limit.
        for (uintmax_t written = 0; rotate && written <= log::Logger::kRotateBytes;
             written += line.size())
            log::info(line);
        const int fd = descriptorOf(path);
        ASSERT_GE(fd, 0) << "the log is not open, rotated: " << rotate;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "rotated: " << rotate;
    }
    // Without this, the second pass could have checked the same unrotated file again.
    EXPECT_TRUE(std::filesystem::exists(m_home.path() / "clash.log.1"));
}
