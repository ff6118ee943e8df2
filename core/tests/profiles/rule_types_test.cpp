/*
 * Starts the proxy core with one rule set at a time and fetches a page with curl to see where the
 * rules send it. A test passes its rule lines to profileWith, which wraps them in a whole profile;
 * start loads that, and reaches makes the request. Because the profile closes with MATCH,REJECT, a
 * miss shows up as a refused page. The second test also checks the warnings for rules that were
 * dropped.
 */
#include "library_fixture.h"

#include <filesystem>

using namespace clash::test;

namespace {

// Names under .test answer through "hosts" on loopback. Rules send what
// they match to the socks5 node (microsocks) or DIRECT; everything else is
// refused, so a page that loads proves its rule matched.
class RuleTypes : public LibraryFixture
{
protected:
    void SetUp() override
    {
        // The SOCKS server has to be up before a profile is built, because profileWith writes
        // m_socksPort into the node.
        LibraryFixture::SetUp();
        startSocksServer();
    }

    int startWith(const std::string& rules) { return start(profileWith(rules)); }

    // The rules are pasted in unchanged, so each line needs its two-space indent, its dash and a
    // newline at the end; without the last newline, MATCH,REJECT would run into the rule before
    // it. A line added above "rules:" shifts the line numbers expected by the second test.
    std::string profileWith(const std::string& rules) const
    {
        return std::string("mode: rule\n"
                           "hosts:\n"
                           "  'cdn12.regex.test': 127.0.0.1\n"
                           "  'ads.regex.test': 127.0.0.1\n"
                           "  'plain.test': 127.0.0.1\n"
                           "proxies:\n"
                           "  - {name: \"🇯🇵 socks\", type: socks5, server: 127.0.0.1, port: ") +
               std::to_string(m_socksPort) +
               "}\n"
               "proxy-groups:\n"
               "  - {name: \"🚀 Proxy\", type: select, proxies: [\"🇯🇵 socks\"]}\n"
               "rules:\n" +
               rules + "  - MATCH,REJECT\n";
    }

    static std::string curlPath()
    {
        // canonical resolves symbolic links, so the PROCESS-PATH rule gets the path of the real
        // file; it throws if there is no such file.
        const auto found = run({"sh", "-c", "command -v curl"}).output;
        return std::filesystem::canonical(found.substr(0, found.find('\n'))).string();
    }
};

struct RoutedCase
{
    const char* name;
    std::string rules;
    const char* host;
    std::vector<std::string> curlOptions;
    bool reaches;
};

} // namespace

TEST_F(RuleTypes, EachTypeRoutesWhatItMatches)
{
    const std::string origin = std::to_string(m_origin.port());
    const std::string mixed = std::to_string(m_mixed);
    const std::string toProxy = ",🚀 Proxy\n";
    // The DST-PORT list matches through its middle item, the origin's port, and misses once that
    // is taken out. In or_nested port 1 does not match, so the inner AND has to. SRC-PORT matches
    // because curl is told to bind inside the same range.
    const RoutedCase cases[] = {
        {"regex_hit",
         "  - DOMAIN-REGEX,^cdn[0-9]{1,3}\\.regex\\.test$" + toProxy,
         "cdn12.regex.test",
         {},
         true},
        {"regex_miss",
         "  - DOMAIN-REGEX,^cdn[0-9]{1,3}\\.regex\\.test$" + toProxy,
         "ads.regex.test",
         {},
         false},
        {"and_not_hit",
         "  - AND,((DOMAIN-SUFFIX,regex.test),(NOT,((DOMAIN-KEYWORD,ads))))" + toProxy,
         "cdn12.regex.test",
         {},
         true},
        {"and_not_miss",
         "  - AND,((DOMAIN-SUFFIX,regex.test),(NOT,((DOMAIN-KEYWORD,ads))))" + toProxy,
         "ads.regex.test",
         {},
         false},
        {"or_nested",
         "  - OR,((DST-PORT,1),(AND,((DOMAIN,plain.test),(NETWORK,tcp)))),DIRECT\n",
         "plain.test",
         {},
         true},
        {"network_tcp", "  - NETWORK,TCP,DIRECT\n", "plain.test", {}, true},
        {"network_udp", "  - NETWORK,udp,DIRECT\n", "plain.test", {}, false},
        {"dst_port_list", "  - DST-PORT,1-10/" + origin + "/20,DIRECT\n", "plain.test", {}, true},
        {"dst_port_list_miss", "  - DST-PORT,1-10/20,DIRECT\n", "plain.test", {}, false},
        {"in_port", "  - IN-PORT,1/" + mixed + ",DIRECT\n", "plain.test", {}, true},
        {"in_port_miss", "  - IN-PORT,1-10,DIRECT\n", "plain.test", {}, false},
        {"src_port_range",
         "  - SRC-PORT,47000-47200,DIRECT\n",
         "plain.test",
         {"--local-port", "47000-47200"},
         true},
        {"process_name", "  - PROCESS-NAME,curl" + toProxy, "plain.test", {}, true},
        {"process_name_other", "  - PROCESS-NAME,wget" + toProxy, "plain.test", {}, false},
        {"process_path", "  - PROCESS-PATH," + curlPath() + ",DIRECT\n", "plain.test", {}, true},
        {"process_in_logic",
         "  - AND,((PROCESS-NAME,curl),(DOMAIN,plain.test))" + toProxy,
         "plain.test",
         {},
         true},
        {"final_old_form", "  - FINAL,,DIRECT\n", "plain.test", {}, true},
    };
    for (const RoutedCase& c : cases) {
        // A profile that does not load ends the whole test; a wrong route is recorded and the next
        // case still runs.
        ASSERT_EQ(startWith(c.rules), 0) << c.name;
        EXPECT_EQ(reaches(c.host, c.curlOptions), c.reaches) << c.name;
    }
}

// What the core cannot evaluate is left out; the lines around it keep
// routing, and nothing falls through to DIRECT because of it.
TEST_F(RuleTypes, UnsupportedLinesAreLeftOutAndTheRestRoutes)
{
    // The CRLF endings also show that a carriage return does not become part of the group name in
    // the last rule.
    const std::string rules = "  - GEOSITE,category-ads,DIRECT\r\n"
                              "  - SCRIPT,quic,DIRECT\r\n"
                              "  - IP-ASN,13335,DIRECT\r\n"
                              "  - DOMAIN-REGEX,(?<=look)behind,DIRECT\r\n"
                              "  - AND,((DOMAIN,plain.test),(GEOSITE,cn)),DIRECT\r\n"
                              "  - DOMAIN-SUFFIX,regex.test,🚀 Proxy\r\n";
    const auto check = m_home.write("check.yaml", profileWith(rules));
    ASSERT_EQ(m_lib.is_config_valid(text(check.string())), 0);
    ASSERT_EQ(startWith(rules), 0);
    // config.yaml puts the rules from line 12 on.
    const std::pair<const char*, const char*> leftOut[] = {
        {"\"GEOSITE,category-ads,DIRECT\"", " at line 12 "},
        {"\"SCRIPT,quic,DIRECT\"", " at line 13 "},
        {"\"IP-ASN,13335,DIRECT\"", " at line 14 "},
        {"(?<=look)behind", " at line 15 "},
        {"(GEOSITE,cn)", " at line 16 "},
    };
    for (const auto& [rule, line] : leftOut)
        EXPECT_TRUE(warned({rule, line, "left out"})) << rule;
    EXPECT_TRUE(reaches("cdn12.regex.test"));
    // The DOMAIN half of the AND rule matches plain.test, so dropping just its GEOSITE half would
    // send this request to DIRECT.
    EXPECT_FALSE(reaches("plain.test")) << "a left-out line must not let traffic through";
}
