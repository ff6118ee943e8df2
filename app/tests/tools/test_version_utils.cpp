#include "tools/version_utils.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char* current;
    const char* newest;
    int compare; // sign of compareVersions(current, newest)
};

TEST(VersionUtils, ComparesVersionTexts)
{
    const Case cases[] = {
        // Numbers compare as numbers, not as text.
        {"1.2.3", "1.2.10", -1},
        {"2.0.0", "10.0.0", -1},
        {"1.10.0", "1.9.9", 1},
        // Missing numbers are zeros; numbers after the third are ignored.
        {"1.2", "1.2.0", 0},
        {"1", "1.0.0", 0},
        {"1.2.3", "1.2.3.9", 0},
        // The build after "+" is ignored.
        {"1.2.3+7", "1.2.3", 0},
        {"1.2.3+7", "1.2.3+9", 0},
        {"1.2.3", "1.2.4+1", -1},
        // A piece that is not a number: the whole texts compare by character.
        {"1.2.3", "1.3.0-beta", -1},
        {"1.0.0", "v2.0", -1},
        {"v2.0", "1.0.0", 1},
        {"1.2.3", "1.2.3-beta", -1},
        {"1..3", "1.2.3", -1},
        {"", "1.0.0", -1},
        {"", "", 0},
        {"1.2.3-rc", "1.2.3-rc", 0},
        {"1.2.x", "1.2.3", 1},
        // The text comparison sees the "+" part too.
        {"1.0.0+b", "1.0.0+a", 0},
        {"1.0-x+b", "1.0-x+a", 1},
        {"-1.0.0", "1.0.0", -1},
    };
    for (const Case& c : cases) {
        const QString current = QString::fromUtf8(c.current);
        const QString newest = QString::fromUtf8(c.newest);
        const int result = VersionUtils::compareVersions(current, newest);
        EXPECT_EQ(result, c.compare) << c.current << " vs " << c.newest;
        EXPECT_EQ(VersionUtils::compareVersions(newest, current), -c.compare)
            << c.newest << " vs " << c.current;
        EXPECT_EQ(VersionUtils::needsUpdate(current, newest), c.compare < 0)
            << c.current << " -> " << c.newest;
    }
}

} // namespace
