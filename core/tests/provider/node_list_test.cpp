/*
 * Checks what happens to a provider's node list between download and disk. readNodeList turns text
 * into nodes and collects warnings in a LoadReport, with NameFilter choosing nodes by name.
 * pathInsideHome and providerCachePath decide where a file may live, and writeFileAtomically
 * stores it. The list tests share kList, while the path tests build temporary folders of their
 * own. Errors are compared by a telling part of their text, so the rest of the wording can change.
 */
#include "provider/home_path.h"
#include "provider/name_filter.h"
#include "provider/node_list.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace clash::provider {
namespace {

// As subscription panels serve it: CRLF, a comment, emoji names, an
// information pseudo-node, and one node missing its port.
const char* const kList = "# 订阅 2024-05-01\r\n"
                          "proxies:\r\n"
                          "  - {name: \"🇭🇰 香港 01\", type: ss, server: hk1.example.net, port: "
                          "8388, cipher: aes-128-gcm, password: p}\r\n"
                          "  - name: \"🇭🇰 香港 02 | 0.5x\"\r\n"
                          "    type: trojan\r\n"
                          "    server: hk2.example.net\r\n"
                          "    port: 443\r\n"
                          "    password: p\r\n"
                          "  - {name: \"🇺🇸 美国 01\", type: vmess, server: us1.example.net, port: "
                          "443, uuid: 00000000-0000-0000-0000-000000000000}\r\n"
                          "  - {name: \"剩余流量：100 GB\", type: ss, server: 127.0.0.1, port: 1, "
                          "cipher: aes-128-gcm, password: p}\r\n"
                          "  - {name: no-port, type: ss, server: x.example.net}\r\n";

// Keeps list order, so one comparison checks both which nodes were kept and that they were not
// rearranged.
std::vector<std::string> namesOf(const std::vector<config::ProxyConfig>& nodes)
{
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node.name);
    return names;
}

TEST(NodeList, ReadsWhatItCanAndNamesWhatItLeftOut)
{
    config::LoadReport report;
    // A default NameFilter drops nothing, so four of the five entries return, even the information
    // pseudo-node; only the one without a port is missing.
    const auto nodes = readNodeList(kList, "subs", NameFilter(), report);
    ASSERT_TRUE(nodes) << nodes.error();
    EXPECT_EQ(namesOf(nodes.value()), (std::vector<std::string>{"🇭🇰 香港 01", "🇭🇰 香港 02 | 0.5x",
                                                                "🇺🇸 美国 01", "剩余流量：100 GB"}));
    for (const auto& node : nodes.value())
        EXPECT_EQ(node.provider, "subs");
    // Asserted, not expected, because warnings[0] below must not be read from an empty vector.
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find("proxy provider \"subs\": proxy \"no-port\" left out: "
                                      "missing field \"port\""),
              std::string::npos)
        << report.warnings[0];
}

TEST(NodeList, FilterKeepsOnlyTheNamesAskedFor)
{
    config::LoadReport report;
    // The backtick separates alternatives, so a name has to match 香港 or 美国. The exclude expression
    // then removes "🇭🇰 香港 02 | 0.5x" through its escaped dot pattern. The traffic entry matches
    // neither alternative and would go even without the exclude.
    const auto filter = NameFilter::make("香港`美国", "0\\.5x|剩余");
    ASSERT_TRUE(filter) << filter.error();
    const auto nodes = readNodeList(kList, "subs", filter.value(), report);
    ASSERT_TRUE(nodes);
    EXPECT_EQ(namesOf(nodes.value()), (std::vector<std::string>{"🇭🇰 香港 01", "🇺🇸 美国 01"}));
}

// A download that is not a node list must not replace one that is.
TEST(NodeList, RefusesWhatIsNotANodeList)
{
    // Each text is paired with a part of its expected error. The HTML page is a valid YAML scalar,
    // so it fails for having no list, and only the unclosed bracket is "not YAML". A "proxies" key
    // without a value counts as no list, unlike an explicit empty one. In the last case both
    // entries are unreadable, which is an error and not just two warnings.
    const std::pair<const char*, const char*> cases[] = {
        {"<html><body>502 Bad Gateway</body></html>", "no \"proxies\" list"},
        {"c3M6Ly9ZV1Z6TFRFeU9DMW5ZMjA2Y0VBeE1DNHdMakF1TVRvNE16ZzQjYQ==", "no \"proxies\" list"},
        {"proxies: []\n", "is empty"},
        {"proxies:\n", "no \"proxies\" list"},
        {"proxy-groups: []\n", "no \"proxies\" list"},
        {"proxies: [\n", "not YAML"},
        {"", "no \"proxies\" list"},
        {"proxies:\n  - {name: a}\n  - just text\n", "none of its nodes can be read"},
    };
    for (const auto& [text, reason] : cases) {
        config::LoadReport report;
        const auto nodes = readNodeList(text, "subs", NameFilter(), report);
        ASSERT_FALSE(nodes) << text;
        EXPECT_NE(nodes.error().find(reason), std::string::npos) << text << ": " << nodes.error();
    }
}

TEST(NameFilter, BadExpressionsAreReportedNotIgnored)
{
    // The lookahead is an expression the filter cannot compile; the error has to name both the
    // setting and the pattern.
    const auto filter = NameFilter::make("(?=HK)", "");
    ASSERT_FALSE(filter);
    EXPECT_NE(filter.error().find("filter regular expression \"(?=HK)\""), std::string::npos)
        << filter.error();
    const auto exclude = NameFilter::make("", "[");
    ASSERT_FALSE(exclude);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(exclude.error().rfind("exclude-filter", 0), 0u) << exclude.error();
    // Nothing but empty patterns around the backticks: the filter still accepts names.
    EXPECT_TRUE(NameFilter::make("``", "").value().accepts("anything"));
}

TEST(HomePath, OnlyPathsInsideHomeAreUsed)
{
    test::TempDir home;
    test::TempDir elsewhere;
    // The link lies inside home but leads out of it, so "link/escape.yaml" is refused only if
    // symlinks are followed.
    std::filesystem::create_directory_symlink(elsewhere.path(), home.path() / "link");
    // ".." is fine while the result stays inside: "./providers/../subs.yaml" ends at subs.yaml in
    // home, but "providers/../../outside.yaml" climbs one level above it. Neither the files nor
    // the providers folder exist here, so acceptance does not depend on existence. "." is home
    // itself and is refused.
    const std::pair<std::string, bool> cases[] = {
        {"providers/subs.yaml", true},
        {"./providers/../subs.yaml", true},
        {(home.path() / "abs.yaml").string(), true},
        {"../outside.yaml", false},
        {"providers/../../outside.yaml", false},
        {"/etc/passwd", false},
        {"link/escape.yaml", false},
        {".", false},
        {"", false},
    };
    for (const auto& [path, inside] : cases) {
        const auto resolved = pathInsideHome(home.path(), path);
        EXPECT_EQ(resolved.ok(), inside) << path << (resolved ? "" : ": " + resolved.error());
    }
}

// Whatever a profile names, a download lands in the provider folder and
// nowhere else: never on the country database or the profile itself.
TEST(HomePath, DownloadsAreKeptInTheProviderFolder)
{
    test::TempDir home;
    test::TempDir elsewhere;
    std::filesystem::create_directories(home.path() / "providers");
    std::filesystem::create_directory_symlink(elsewhere.path(), home.path() / "providers" / "link");
    struct Case
    {
        std::string path;
        std::string kept; // below home; empty: refused
        // Expected for an absolute path outside home, of which only the file name is kept.
        bool moved = false;
    };
    // Paths inside home are made relative to it and cleared of dots, then get "providers/" in
    // front unless they already start there: "./ruleset/../cache.db" becomes cache.db, then
    // providers/cache.db. Refused are relative paths that climb out, the way through the symlink,
    // and paths that name no file.
    const Case cases[] = {
        {"./proxy_providers/机场.yaml", "providers/proxy_providers/机场.yaml"},
        {"./providers/subs.yaml", "providers/subs.yaml"},
        {"subs.yaml", "providers/subs.yaml"},
        {"./Country.mmdb", "providers/Country.mmdb"},
        {"config.yaml", "providers/config.yaml"},
        {"./ruleset/../cache.db", "providers/cache.db"},
        {(home.path() / "proxy_providers" / "a.yaml").string(), "providers/proxy_providers/a.yaml"},
        {"/etc/openclash/proxy_provider/b.yaml", "providers/b.yaml", true},
        {"../outside.yaml", ""},
        {"providers/../../outside.yaml", ""},
        {"providers/link/escape.yaml", ""},
        {"./providers/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [path, kept, moved] : cases) {
        const auto cache = providerCachePath(home.path(), path);
        if (kept.empty()) {
            EXPECT_FALSE(cache) << path;
            continue;
        }
        ASSERT_TRUE(cache) << path << ": " << cache.error();
        // Paths compare by their text, so home must be canonical here too, in case the temporary
        // folder is itself reached through a symlink.
        EXPECT_EQ(cache->path, std::filesystem::canonical(home.path()) / kept) << path;
        EXPECT_EQ(cache->moved, moved) << path;
    }
}

TEST(HomePath, AtomicWriteCreatesFoldersAndReplacesWhole)
{
    test::TempDir home;
    // Neither "a" nor "b" exists yet, so the first write has to create both, and the second meets
    // an existing file.
    const auto path = home.path() / "a" / "b" / "list.yaml";
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "second");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    const auto mode = std::filesystem::status(path).permissions();
    EXPECT_EQ(mode & std::filesystem::perms::others_read, std::filesystem::perms::none)
        << "node lists carry passwords";
}

} // namespace
} // namespace clash::provider
