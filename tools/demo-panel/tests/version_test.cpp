/*
 * Exercises the version endpoints of the demo panel over HTTP. Each test sends its requests
 * through ask(), which picks one of the version hosts by index and supplies a valid token and
 * client key unless told otherwise. Some tests first change what the hosts serve through
 * control(), then read the answer back to see the effect.
 */
#include "demo_panel_fixture.h"

namespace corvel::demo {
namespace {

class VersionTest : public DemoPanelTest
{
protected:
    httplib::Result ask(int index, const std::string& skt = kEndpointToken,
                        const std::string& key = kClientKey)
    {
        return client(port("version", index))
            ->Get("/api/pro_version_info?skt=" + skt + "&platform=linux", {{"X-CLI", key}});
    }
};

TEST_F(VersionTest, ServesTheDataFileVersionsWithThePanelAddressFilledIn)
{
    for (int index = 0; index < 3; ++index) {
        auto response = ask(index);
        // A failed connection gives an empty result, so this must stop the test before the
        // response is dereferenced.
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
        const auto forLinux = body(response)["linux"];
        ASSERT_TRUE(forLinux.is_object());
        EXPECT_EQ(forLinux.begin().key(), "1.0.0");
        EXPECT_EQ(forLinux.begin().value(),
                  panelAddress() + "/download/corvel-pro-1.0.0-linux.tar.gz");
    }
    auto download = client(port("panel"))->Get("/download/corvel-pro-1.0.0-linux.tar.gz");
    EXPECT_EQ(download->status, 200);
}

TEST_F(VersionTest, RefusesAWrongTokenOrClientKey)
{
    EXPECT_EQ(ask(0, "nope")->status, 403);
    EXPECT_EQ(ask(0, kEndpointToken, "nope")->status, 403);
}

TEST_F(VersionTest, ServesSwitchedVersionsInTheirOrder)
{
    // The client takes the first entry, so the order must survive as sent.
    const Json versions = Json::parse(
        R"({"linux": {"2.0.0": "{{panel}}/download/new", "1.9.0": "http://old"}, "macos": 3})");
    control({{"versions", versions}});
    auto document = body(ask(1));
    EXPECT_EQ(document.dump(), Json::parse(R"({"linux": {"2.0.0": ")" + panelAddress() +
                                           R"(/download/new", "1.9.0": "http://old"}, "macos": 3})")
                                   .dump());
    // Null drops the override, so 1.0.0 comes first again instead of 2.0.0.
    control({{"versions", nullptr}});
    EXPECT_EQ(body(ask(1))["linux"].begin().key(), "1.0.0");
}

TEST_F(VersionTest, PerHostFailures)
{
    // Overrides are keyed by host index, so host 2, not named here, must still answer 200.
    control({{"version.0", {{"status", 404}}},
             {"version.1", {{"json", {{"windows", {{"1.0.0", "x"}}}}}, {"body", "json"}}}});
    EXPECT_EQ(ask(0)->status, 404);
    auto noLinux = body(ask(1));
    EXPECT_FALSE(noLinux.contains("linux"));
    EXPECT_EQ(ask(2)->status, 200);
}

} // namespace
} // namespace corvel::demo
