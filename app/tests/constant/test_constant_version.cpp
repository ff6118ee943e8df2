/*
 * Tests how Constant reads the map of versions and download addresses that the provider's version
 * hosts serve for each system. The newest version and the download address come from the same map,
 * which is kept after the first usable answer, while failures are not kept. Tables therefore call
 * SetUp() for each row, and log lines tell how many hosts failed.
 */
#include "constant/constant.h"
#include "endpoint_fixture.h"
#include "test_env.h"

#include <QRegularExpression>
#include <optional>

namespace {

using Json = EndpointTest::Json;

class VersionInfoTest : public EndpointTest
{
protected:
    // "versions" sets the document that the hosts serve, while "version" and "version.0" set how
    // all hosts or the first one behave. The two kinds can be combined.
    static void serveVersions(Json document) { setSwitch({{"versions", std::move(document)}}); }
    static Json answer(Json body) { return {{"body", "json"}, {"json", std::move(body)}}; }
};

// Only the first entry counts, whatever the numbers say.
TEST_F(VersionInfoTest, FirstEntryIsTheNewestVersion)
{
    struct Case
    {
        const char* name;
        Json entries;
        QString newest;
        QString download;
    };
    // The first two rows hold the same entries in opposite order, so they pass together only if
    // position decides and the numbers are not compared.
    const Case cases[] = {
        {"2.0.0 listed first",
         {{"2.0.0", "http://d/2"}, {"1.9.0", "http://d/1"}},
         "2.0.0",
         "http://d/2"},
        {"1.9.0 listed first",
         {{"1.9.0", "http://d/1"}, {"2.0.0", "http://d/2"}},
         "1.9.0",
         "http://d/1"},
        {"a number as address", {{"3.0.0", 5}}, "3.0.0", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The macos member comes first and has a higher number, so the row fails if the system's
        // own member is not the one picked.
        serveVersions({{"macos", {{"9.9.9", "http://mac"}}}, {"linux", c.entries}});

        EXPECT_EQ(runTask(Constant::getNewestVersion()), c.newest);
        const std::optional<QString> download = runTask(Constant::getDownloadUrl());
        ASSERT_TRUE(download);
        // Only the start is compared, since the number after "?v=" is random.
        EXPECT_TRUE(download->startsWith(c.download + QStringLiteral("?v=")))
            << download->toStdString();
    }
}

TEST_F(VersionInfoTest, KeepsTheOrderOfTheAnswer)
{
    // The expected order 1.0.0, 3.0.0, 2.0.0 is neither ascending nor descending, so sorting
    // either way would be noticed.
    serveVersions({{"linux", {{"1.0.0", "a"}, {"3.0.0", "b"}, {"2.0.0", "c"}}}});
    const std::optional<VersionInfo> info = runTask(Constant::getVersionInfo());
    ASSERT_TRUE(info);
    const VersionInfo expected = {{"1.0.0", "a"}, {"3.0.0", "b"}, {"2.0.0", "c"}};
    EXPECT_EQ(*info, expected);
}

TEST_F(VersionInfoTest, DownloadAddressesDifferOnlyInTheRandomNumber)
{
    serveVersions({{"linux", {{"2.0.0", "http://d/setup?arch=x64"}}}});
    // The address already has a query, and "?v=" is still appended as it is, giving
    // "?arch=x64?v=123". The anchors rule out any other difference.
    const QRegularExpression form(QStringLiteral("^http://d/setup\\?arch=x64\\?v=(\\d+)$"));
    QSet<QString> numbers;
    for (int i = 0; i < 8; ++i) {
        const std::optional<QString> download = runTask(Constant::getDownloadUrl());
        ASSERT_TRUE(download);
        const auto match = form.match(*download);
        ASSERT_TRUE(match.hasMatch()) << download->toStdString();
        EXPECT_LE(match.captured(1).toInt(), 65534);
        numbers.insert(match.captured(1));
    }
    // Two equal numbers among the eight are allowed; the check fails only if all eight are the
    // same.
    EXPECT_GT(numbers.size(), 1);
}

// A host whose answer is unusable counts as failed; the next one is asked.
TEST_F(VersionInfoTest, UnusableAnswersFallThroughToTheNextHost)
{
    struct Case
    {
        const char* name;
        Json firstHost;
    };
    // The first three rows give no readable document; the others give valid JSON without a usable
    // map. A null address spoils the answer, whereas the number 5 in the table further up is
    // turned into the text "5".
    const Case cases[] = {
        {"down", {{"down", true}}},
        {"error status", {{"status", 503}}},
        {"HTML page", {{"body", "non_json"}}},
        {"no member for this system", answer({{"macos", {{"9.0.0", "x"}}}})},
        {"member is not an object", answer({{"linux", Json::array({"9.0.0"})}})},
        {"null address", answer({{"linux", {{"9.0.0", nullptr}}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        serveVersions({{"linux", {{"2.0.0", "http://d/2"}}}});
        // Overrides the first host alone while the others still serve 2.0.0, so exactly one error
        // line is expected before the second host answers.
        setSwitch({{"version.0", c.firstHost}});

        EXPECT_EQ(runTask(Constant::getNewestVersion()), QStringLiteral("2.0.0"));
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getProVersionInfoFromUrl error: ")), 1)
            << logs.dump().toStdString();
    }
}

TEST_F(VersionInfoTest, AllHostsFailingGivesEmptyAndIsAskedAgain)
{
    setSwitch({{"version", {{"status", 500}}}});
    EXPECT_EQ(runTask(Constant::getNewestVersion()), std::nullopt);
    EXPECT_EQ(runTask(Constant::getDownloadUrl()), std::nullopt);
    // Three hosts for each of two getters. If the first failure were kept, the count would stay at
    // 3.
    EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getProVersionInfoFromUrl error: ")), 6);
}

TEST_F(VersionInfoTest, KeepsTheFirstAnswerForTheRun)
{
    serveVersions({{"linux", {{"2.0.0", "http://d/2"}}}});
    EXPECT_EQ(runTask(Constant::getNewestVersion()), QStringLiteral("2.0.0"));

    serveVersions({{"linux", {{"3.0.0", "http://d/3"}}}});
    // The document has changed and the hosts are down, so 2.0.0 without an error line can only be
    // the kept answer.
    setSwitch({{"version", {{"down", true}}}});
    logs.clear();
    EXPECT_EQ(runTask(Constant::getNewestVersion()), QStringLiteral("2.0.0"));
    EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getProVersionInfoFromUrl error: ")), 0);
}

TEST_F(VersionInfoTest, AnEmptyMapIsKeptButHasNoNewestVersion)
{
    // An empty object is a usable answer, unlike a missing member: the map has a value, but
    // without a first entry the other two getters have nothing to return.
    serveVersions({{"linux", Json::object()}});
    const std::optional<VersionInfo> info = runTask(Constant::getVersionInfo());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isEmpty());
    EXPECT_EQ(runTask(Constant::getNewestVersion()), std::nullopt);
    EXPECT_EQ(runTask(Constant::getDownloadUrl()), std::nullopt);
}

} // namespace
