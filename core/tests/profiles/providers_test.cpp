#include "library_fixture.h"

#include <filesystem>
#include <fstream>

using namespace clash::test;

namespace {

namespace fs = std::filesystem;

// A subscription's node list as panels serve it (CRLF, comments, emoji
// names, a node that cannot be read); every usable node is a socks5 node on
// the one microsocks of the fixture.
std::string nodeList(uint16_t socks, const std::vector<std::string>& names)
{
    std::string text = "# 订阅更新于 2024-05-01\r\nproxies:\r\n";
    for (const auto& name : names)
        text += "  - {name: \"" + name +
                "\", type: socks5, server: 127.0.0.1, port: " + std::to_string(socks) + "}\r\n";
    return text + "  - {name: \"没有端口\", type: socks5, server: 127.0.0.1}\r\n";
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class Providers : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        startSocksServer();
    }

    std::string list(const std::vector<std::string>& names) const
    {
        return nodeList(m_socksPort, names);
    }

    // "hosts" lets plain.test reach the origin whichever way a rule sends it.
    std::string profile(const std::string& providers, const std::string& groups,
                        const std::string& rules = "  - MATCH,Proxy\n") const
    {
        return "hosts:\n  'plain.test': 127.0.0.1\n  'blocked.test': 127.0.0.1\n"
               "proxy-providers:\n" +
               providers + "proxy-groups:\n" + groups + "rules:\n" + rules;
    }

    std::string subscription(const std::string& extra = "") const
    {
        return "  subs:\n    type: http\n    url: " +
               m_origin.url("/api/v1/client/subscribe?token=x") +
               "\n    path: ./providers/subs.yaml\n" + extra;
    }

    std::vector<std::string> members(const std::string& group)
    {
        const auto entry = proxies()[group];
        return entry.is_object() ? entry["all"].get<std::vector<std::string>>()
                                 : std::vector<std::string>{"no group " + group};
    }

    fs::path cache() const { return m_home.path() / "providers" / "subs.yaml"; }

    // A cache from a day ago: older than any interval.
    void writeOldCache(const std::string& text) const
    {
        fs::create_directories(cache().parent_path());
        std::ofstream(cache(), std::ios::binary) << text;
        fs::last_write_time(cache(), fs::file_time_type::clock::now() - std::chrono::hours(24));
    }

    const std::string m_path = "/api/v1/client/subscribe?token=x";
};

} // namespace

// Loading never waits for the download: the groups start empty and refuse,
// and take the nodes when the list arrives (sent in chunks).
TEST_F(Providers, DownloadArrivesInTheBackgroundAndFillsTheGroups)
{
    m_origin.setAnswer(m_path,
                       {200, list({"🇭🇰 香港 01", "🇭🇰 香港 02 | 0.5x", "🇺🇸 美国 01"}), {}, true});
    m_origin.hold(m_path);
    ASSERT_EQ(
        start(profile(subscription(), "  - {name: Proxy, type: select, use: [subs], filter: 香港, "
                                      "exclude-filter: '0\\.5x'}\n"
                                      "  - {name: Everything, type: select, include-all: true}\n")),
        0);
    ASSERT_TRUE(eventually([&] { return m_origin.requestsFor(m_path) == 1; }));
    EXPECT_TRUE(members("Proxy").empty()) << "the profile runs while the list is on its way";
    EXPECT_TRUE(members("Everything").empty());
    EXPECT_FALSE(reaches("plain.test")) << "an empty group refuses, never goes DIRECT";

    m_origin.release(m_path);
    ASSERT_TRUE(eventually([&] { return !members("Proxy").empty(); }));
    EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"🇭🇰 香港 01"}));
    EXPECT_EQ(members("Everything"),
              (std::vector<std::string>{"🇭🇰 香港 01", "🇭🇰 香港 02 | 0.5x", "🇺🇸 美国 01"}));
    EXPECT_TRUE(proxies().contains("🇺🇸 美国 01"));
    EXPECT_EQ(proxies()["Proxy"]["now"], "🇭🇰 香港 01");
    EXPECT_TRUE(reaches("plain.test"));
    EXPECT_EQ(readText(cache()), list({"🇭🇰 香港 01", "🇭🇰 香港 02 | 0.5x", "🇺🇸 美国 01"}));
}

// The most common shape of all: no providers, groups that gather the profile's own nodes.
TEST_F(Providers, IncludeAllGathersOwnNodesWithoutAnyProvider)
{
    const std::string node =
        "\", type: socks5, server: 127.0.0.1, port: " + std::to_string(m_socksPort) + "}\n";
    ASSERT_EQ(start("hosts:\n  'plain.test': 127.0.0.1\nproxies:\n"
                    "  - {name: \"🇭🇰 HK 01" +
                    node + "  - {name: \"🇯🇵 JP 01" + node +
                    "proxy-groups:\n"
                    "  - {name: Proxy, type: select, proxies: [Auto, DIRECT]}\n"
                    "  - {name: Auto, type: url-test, include-all: true, url: '" +
                    m_origin.url("/hello") +
                    "', interval: 300}\n"
                    "  - {name: Japan, type: select, include-all-proxies: true, filter: JP}\n"
                    "rules:\n  - MATCH,Proxy\n"),
              0);
    EXPECT_EQ(members("Auto"), (std::vector<std::string>{"🇭🇰 HK 01", "🇯🇵 JP 01"}));
    EXPECT_EQ(members("Japan"), (std::vector<std::string>{"🇯🇵 JP 01"}));
    EXPECT_FALSE(warned({"\"Auto\"", "no members"}));
    EXPECT_TRUE(reaches("plain.test"));
}

// A cached list runs at once, and one older than its interval is fetched
// again at once. A refresh that fails, or answers with something that is
// not a node list, keeps it; a good one replaces it.
TEST_F(Providers, CacheIsKeptUntilARefreshBringsANodeList)
{
    const std::string cached = list({"cached-01"});
    writeOldCache(cached);
    m_origin.setAnswer(m_path, {500, "upstream timeout"});
    ASSERT_EQ(start(profile(subscription("    interval: 3600\n"),
                            "  - {name: Proxy, type: select, use: [subs]}\n",
                            "  - DOMAIN,blocked.test,REJECT\n  - MATCH,Proxy\n")),
              0);
    EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"cached-01"}));
    EXPECT_TRUE(reaches("plain.test"));
    ASSERT_TRUE(eventually([&] { return m_origin.requestsFor(m_path) == 1; }))
        << "a stale cache is refreshed at once";

    for (const char* answer : {"<html><body>维护中</body></html>",
                               "c3M6Ly9ZV1Z6TFRFeU9EQUAxMjcuMC4wLjE6MQ==", "proxies: []\n"}) {
        m_origin.setAnswer(m_path, {200, answer});
        EXPECT_EQ(api("PUT", "/providers/proxies/subs").first, 503) << answer;
        EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"cached-01"})) << answer;
        EXPECT_EQ(readText(cache()), cached) << answer;
    }

    // Panels often answer through a redirect, and in chunks.
    m_origin.setAnswer("/moved/list.yaml", {200, list({"fresh-01", "fresh-02"}), {}, true});
    m_origin.setAnswer(m_path, {302, "", {"Location: /moved/list.yaml"}});
    EXPECT_EQ(api("PUT", "/providers/proxies/subs").first, 204);
    EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"fresh-01", "fresh-02"}));
    EXPECT_EQ(readText(cache()), list({"fresh-01", "fresh-02"}));
    EXPECT_TRUE(reaches("plain.test"));
    EXPECT_FALSE(reaches("blocked.test")) << "the rules are kept when the profile is built again";
}

// A user's choice and mode survive a list that changes under them.
TEST_F(Providers, RefreshKeepsTheChoiceAndTheSettings)
{
    fs::create_directories(cache().parent_path());
    std::ofstream(cache(), std::ios::binary) << list({"a-01", "a-02"});
    ASSERT_EQ(start(profile(subscription("    interval: 3600\n"),
                            "  - {name: Proxy, type: select, use: [subs]}\n")),
              0);
    ASSERT_EQ(m_lib.change_proxy(text("Proxy"), text("a-02")), 0);
    ASSERT_EQ(m_lib.change_config_field(text("{\"mode\":\"global\"}")), 0);
    m_origin.setAnswer(m_path, {200, list({"a-01", "a-02", "a-03"})});
    EXPECT_EQ(api("PUT", "/providers/proxies/subs").first, 204);
    EXPECT_EQ(members("Proxy").size(), 3u);
    EXPECT_EQ(proxies()["Proxy"]["now"], "a-02");
    EXPECT_NE(std::string(m_lib.get_configs()).find("\"mode\":\"global\""), std::string::npos);
}

// A list polled every second would load the panel and look like a scan:
// short intervals are raised, and the load says so.
TEST_F(Providers, ShortIntervalIsRaisedToTheMinimum)
{
    m_origin.setAnswer(m_path, {200, list({"a-01"})});
    ASSERT_EQ(start(profile(subscription("    interval: 1\n"),
                            "  - {name: Proxy, type: select, use: [subs]}\n")),
              0);
    EXPECT_TRUE(warned({"\"subs\"", "interval 1 s raised to 60 s"}));
    ASSERT_TRUE(eventually([&] { return members("Proxy").size() == 1; }));
    // No event marks a request that never comes: watch for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(m_origin.requestsFor(m_path), 1);
}

// Wherever a profile puts a download, it lands in the provider folder: the
// country database and the profile are never replaced.
TEST_F(Providers, DownloadsNeverReplaceTheCoresOwnFiles)
{
    m_home.write("Country.mmdb", "the country database");
    m_origin.setAnswer("/a", {200, list({"a-01"})});
    m_origin.setAnswer("/b", {200, list({"b-01"})});
    m_origin.setAnswer("/c", {200, list({"c-01"})});
    const std::string providers = "  a: {type: http, url: '" + m_origin.url("/a") +
                                  "', path: ./Country.mmdb}\n"
                                  "  b: {type: http, url: '" +
                                  m_origin.url("/b") +
                                  "', path: config.yaml}\n"
                                  "  c: {type: http, url: '" +
                                  m_origin.url("/c") +
                                  "', path: /etc/openclash/proxy_provider/c.yaml}\n";
    ASSERT_EQ(start(profile(providers, "  - {name: Proxy, type: select, use: [a, b, c]}\n")), 0);
    ASSERT_TRUE(eventually([&] { return members("Proxy").size() == 3; }));
    EXPECT_EQ(readText(m_home.path() / "Country.mmdb"), "the country database");
    EXPECT_NE(readText(m_home.path() / "config.yaml").find("proxy-providers:"), std::string::npos);
    EXPECT_EQ(readText(m_home.path() / "providers" / "Country.mmdb"), list({"a-01"}));
    EXPECT_EQ(readText(m_home.path() / "providers" / "config.yaml"), list({"b-01"}));
    EXPECT_EQ(readText(m_home.path() / "providers" / "c.yaml"), list({"c-01"}));
    EXPECT_TRUE(warned(
        {"\"c\"", "/etc/openclash/proxy_provider/c.yaml", "outside the home folder", "kept in"}));
}

// Testing a panel's hundreds of nodes keeps a bounded number of probes in
// flight. Each node here is an http proxy on the origin, which holds every
// probe (for longer than the window watched; a probe gives up after 5 s).
TEST_F(Providers, HealthCheckProbesABoundedNumberOfNodesAtOnce)
{
    constexpr int nodes = 100;
    std::string text = "proxies:\n";
    for (int i = 0; i < nodes; ++i)
        text += "  - {name: node-" + std::to_string(i) +
                ", type: http, server: 127.0.0.1, port: " + std::to_string(m_origin.port()) + "}\n";
    m_home.write("nodes.yaml", text);
    const std::string probe = "probe.test:80";
    m_origin.hold(probe);
    ASSERT_EQ(start(profile("  many:\n    type: file\n    path: nodes.yaml\n"
                            "    health-check: {enable: true, url: 'http://probe.test/', "
                            "interval: 3600}\n",
                            "  - {name: Proxy, type: select, use: [many]}\n")),
              0);
    ASSERT_TRUE(eventually([&] { return m_origin.requestsFor(probe) >= 64; }));
    // No event marks a probe that does not start: watch for a while.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(m_origin.requestsFor(probe), 64);
    m_origin.release(probe);
    EXPECT_TRUE(eventually([&] { return m_origin.requestsFor(probe) == nodes; }))
        << "every node is tested in the end";
}

// File providers are read from home; no provider reaches outside it, and an
// http one pointed outside is never downloaded.
TEST_F(Providers, FilesComeFromInsideTheHomeFolderOnly)
{
    TempDir elsewhere;
    elsewhere.write("list.yaml", list({"outside-01"}));
    fs::create_directory_symlink(elsewhere.path(), m_home.path() / "link");
    m_home.write("local.yaml", list({"local-01"}));
    const std::string providers = "  local: {type: file, path: local.yaml}\n"
                                  "  climb: {type: file, path: ../list.yaml}\n"
                                  "  linked: {type: file, path: link/list.yaml}\n"
                                  "  absolute: {type: file, path: " +
                                  (elsewhere.path() / "list.yaml").string() +
                                  "}\n"
                                  "  grab:\n    type: http\n    url: " +
                                  m_origin.url("/grab") + "\n    path: ../../grabbed.yaml\n";
    m_origin.setAnswer("/grab", {200, list({"grabbed-01"})});
    ASSERT_EQ(start(profile(providers,
                            "  - {name: Proxy, type: select, use: [local, climb, linked, absolute, "
                            "grab]}\n")),
              0);
    EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"local-01"}));
    for (const char* name : {"\"climb\"", "\"linked\"", "\"absolute\""})
        EXPECT_TRUE(warned({name, "outside the home folder"})) << name;
    EXPECT_TRUE(warned({"\"local\"", "没有端口"})) << "a node that cannot be read is named";
    const auto [status, reason] = api("PUT", "/providers/proxies/grab");
    EXPECT_EQ(status, 503);
    EXPECT_NE(reason.find("outside the home folder"), std::string::npos) << reason;
    EXPECT_EQ(m_origin.requestsFor("/grab"), 0);
    EXPECT_FALSE(fs::exists(m_home.path().parent_path().parent_path() / "grabbed.yaml"));

    // Loading the profile again reads a file provider again.
    m_home.write("local.yaml", list({"local-01", "local-02"}));
    ASSERT_EQ(start(profile(providers, "  - {name: Proxy, type: select, use: [local]}\n")), 0);
    EXPECT_EQ(members("Proxy"), (std::vector<std::string>{"local-01", "local-02"}));
}

// The endpoints dashboards use, with a provider name that needs escaping.
TEST_F(Providers, ControlInterfaceListsUpdatesAndTestsProviders)
{
    m_home.write("my list.yaml", list({"file-01"}));
    m_origin.setAnswer(m_path, {200, list({"http-01"})});
    const std::string providers = "  my list:\n    type: file\n    path: my list.yaml\n"
                                  "    health-check: {enable: true, url: '" +
                                  m_origin.url("/hello") + "', interval: 3600}\n" + subscription();
    ASSERT_EQ(
        start(profile(providers, "  - {name: Proxy, type: url-test, use: [my list, subs], url: '" +
                                     m_origin.url("/hello") + "', interval: 3600}\n")),
        0);
    ASSERT_TRUE(eventually([&] { return members("Proxy").size() == 2; }));

    const auto [listed, all] = api("GET", "/providers/proxies");
    ASSERT_EQ(listed, 200) << all;
    const auto body = Json::parse(all)["providers"];
    EXPECT_EQ(body["my list"]["vehicleType"], "File");
    EXPECT_EQ(body["my list"]["type"], "Proxy");
    EXPECT_EQ(body["my list"]["proxies"][0]["name"], "file-01");
    EXPECT_EQ(body["subs"]["vehicleType"], "HTTP");
    EXPECT_TRUE(body["subs"].contains("updatedAt"));
    EXPECT_EQ(body["default"]["vehicleType"], "Compatible");

    EXPECT_EQ(api("GET", "/providers/proxies/nothing").first, 404);
    const auto [one, entry] = api("GET", "/providers/proxies/my%20list");
    ASSERT_EQ(one, 200) << entry;
    EXPECT_EQ(Json::parse(entry)["testUrl"], m_origin.url("/hello"));

    m_home.write("my list.yaml", list({"file-01", "file-02"}));
    EXPECT_EQ(api("PUT", "/providers/proxies/my%20list").first, 204);
    EXPECT_EQ(members("Proxy").size(), 3u);

    m_origin.setAnswer(m_path, {404, "gone"});
    const auto [failed, reason] = api("PUT", "/providers/proxies/subs");
    EXPECT_EQ(failed, 503);
    EXPECT_NE(reason.find("HTTP 404"), std::string::npos) << reason;
    EXPECT_EQ(members("Proxy").size(), 3u) << "a failed update keeps the list";

    const int hellos = m_origin.requestsFor("/hello");
    EXPECT_EQ(api("GET", "/providers/proxies/my%20list/healthcheck").first, 204);
    EXPECT_GE(m_origin.requestsFor("/hello"), hellos + 2) << "both nodes tested";
    EXPECT_FALSE(proxies()["file-02"]["history"].empty());
}
