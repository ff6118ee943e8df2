/*
 * Tests password hashing, option parsing, data loading, peer checks and document building by
 * calling the functions directly, with no server running. Parsing and loading report problems in
 * an error text that is empty on success, so tests look at it before they use the result. The
 * loaders take the current time as an argument, which keeps the expected dates fixed.
 */
#include "data_file.h"
#include "options.h"
#include "password_hash.h"
#include "records.h"
#include "site_routes.h"
#include "subscription_document.h"

#include <gtest/gtest.h>

namespace corvel::demo {
namespace {

TEST(PasswordHash, VerifiesOnlyTheRightPassword)
{
    // The round count is part of the stored hash, so verification can repeat the work without
    // being told the number. A low count keeps the test quick.
    const auto hash = hashPassword("correct horse", 1000);
    EXPECT_TRUE(hash.starts_with("pbkdf2_sha256$1000$"));
    EXPECT_EQ(hash.find("correct horse"), std::string::npos);
    EXPECT_TRUE(verifyPassword("correct horse", hash));
    EXPECT_FALSE(verifyPassword("correct hors", hash));
    EXPECT_FALSE(verifyPassword("", hash));
    EXPECT_NE(hashPassword("correct horse", 1000), hash); // fresh salt every time
}

TEST(PasswordHash, MalformedHashesNeverVerify)
{
    const auto good = hashPassword("pw", 1000);
    // The algorithm name has 13 characters, so the first dollar sign is at index 13 and a search
    // from 14 finds the second. The tail therefore starts with the separator after the round
    // count.
    const auto tail = good.substr(good.find('$', 14));
    // Most rows damage one part of a working hash: the algorithm, the round count or the digest.
    // The long count does not fit in 32 bits, cutting or adding two characters changes the
    // digest's length, and "g" is not a hex digit.
    const std::string bad[] = {"",
                               "pw",
                               "md5$1000" + tail,
                               "pbkdf2_sha256$0" + tail,
                               "pbkdf2_sha256$x" + tail,
                               "pbkdf2_sha256$99999999999" + tail,
                               good.substr(0, good.size() - 2),
                               good + "00",
                               good.substr(0, good.size() - 1) + "g",
                               good + "$extra"};
    for (const auto& hash : bad)
        EXPECT_FALSE(verifyPassword("pw", hash)) << hash;
}

TEST(Options, CommandLines)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool ok;
    };
    // Nine consecutive ports are taken from the base, so 65527 is the highest that fits: 65527 + 8
    // = 65535, while 65528 would need 65536. A host beyond loopback is accepted only together with
    // --allow-lan.
    const Case cases[] = {
        {{}, true},
        {{"--host", "127.0.0.2"}, true},
        {{"--host", "::1"}, true},
        {{"--host", "0.0.0.0"}, false},
        {{"--host", "192.168.1.2"}, false},
        {{"--host", "0.0.0.0", "--allow-lan"}, true},
        {{"--port-base", "20000"}, true},
        {{"--port-base", "65527"}, true},
        {{"--port-base", "65528"}, false},
        {{"--port-base", "x"}, false},
        {{"--panel-port", "70000"}, false},
        {{"--discovery-ports", "1,2,3"}, true},
        {{"--discovery-ports", "1,2"}, false},
        {{"--discovery-ports", "1,2,3,4"}, false},
        {{"--switch", "{\"login\": {}}"}, true},
        {{"--switch", "[1]"}, false},
        {{"--delay", "login=500"}, true},
        {{"--delay", "login"}, false},
        {{"--status", "login=abc"}, false},
        {{"--data"}, false},
        {{"--frobnicate", "1"}, false},
        {{"stray"}, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOptions(c.arguments);
        // The arguments are joined so that a failure shows the command line it came from.
        std::string line;
        for (const auto& argument : c.arguments)
            line += argument + " ";
        EXPECT_EQ(parsed.error.empty(), c.ok) << line << "-> " << parsed.error;
    }
}

TEST(Options, PortBaseAndShortcuts)
{
    const auto parsed = parseOptions({"--port-base", "20000", "--delay", "login=500", "--status",
                                      "login=401", "--body", "get_sub=empty"});
    ASSERT_EQ(parsed.error, "");
    const auto& options = parsed.options;
    EXPECT_EQ(options.panelPort, 20000);
    EXPECT_EQ(options.apiPort, 20001);
    EXPECT_EQ(options.innerPort, 20002);
    EXPECT_EQ(options.discoveryPorts, (std::array<int, 3>{20003, 20004, 20005}));
    EXPECT_EQ(options.versionPorts, (std::array<int, 3>{20006, 20007, 20008}));
    // The three shortcut flags end up in one switch object, and the two for login are merged under
    // one key instead of the later replacing the earlier.
    ASSERT_EQ(options.switches.size(), 1u);
    EXPECT_EQ(options.switches[0], Json::parse(R"({"login": {"delay_ms": 500, "status": 401},
                              "get_sub": {"body": "empty"}})"));
}

TEST(DataFile, ShippedFileLoads)
{
    const auto load = loadDataFile(CORVEL_DEMO_PANEL_DATA, 1'700'000'000);
    ASSERT_EQ(load.error, "");
    EXPECT_GE(load.data.settings.plans.size(), 3u);
    ASSERT_FALSE(load.data.accounts.empty());
    // The first account's expiry is counted from the time passed in: 30 days are 2,592,000
    // seconds, which gives 1,702,592,000.
    EXPECT_EQ(load.data.accounts[0].expiredAt, 1'700'000'000 + 30 * 86400);
}

TEST(DataFile, BrokenFilesGiveAClearError)
{
    const auto hash = hashPassword("pw", 1000);
    // Builds a document that is valid apart from the accounts and plans passed in, so the error
    // can only come from those.
    auto document = [&](const std::string& accounts, const std::string& plans) {
        return Json::parse(R"({"client": {"key": "k", "skt": "s"}, "versions": {},
            "subscription_template": [], "plans": )" +
                           plans + R"(, "accounts": )" + accounts + "}");
    };
    const std::string plan = R"([{"id": 1, "name": "p", "month_price": 100}])";
    struct Case
    {
        const char* name;
        Json json;
        const char* expected;
    };
    // Each row gives a fragment of the expected message, not all of it. The account rows that get
    // past the password check use a real hash, because otherwise that check would reject them
    // first.
    const Case cases[] = {
        {"not an object", Json::array(), "JSON object"},
        {"no client", Json::parse(R"({"plans": []})"), "missing \"client\""},
        {"clear-text password",
         document(R"([{"email": "a@b.c", "password_hash": "secret"}])", plan), "pbkdf2_sha256"},
        {"unknown plan",
         document(R"([{"email": "a@b.c", "password_hash": ")" + hash + R"(", "plan_id": 7}])",
                  plan),
         "names no plan"},
        {"duplicate e-mail",
         document(R"([{"email": "a@b.c", "password_hash": ")" + hash +
                      R"("}, {"email": "a@b.c", "password_hash": ")" + hash + R"("}])",
                  plan),
         "share the e-mail"},
        {"price as text", document("[]", R"([{"id": 1, "name": "p", "month_price": "100"}])"),
         "\"month_price\" must be an integer"},
        {"plan without name", document("[]", R"([{"id": 1}])"), "\"name\" is required"},
        {"duplicate plan id", document("[]", R"([{"id": 1, "name": "a"}, {"id": 1, "name": "b"}])"),
         "share the id"},
    };
    for (const auto& c : cases) {
        const auto load = parseData(c.json, 0);
        // If a broken file were accepted, the error would be empty and the fragment not found, so
        // that fails the row too.
        EXPECT_NE(load.error.find(c.expected), std::string::npos) << c.name << ": " << load.error;
    }
    EXPECT_NE(loadDataFile("/nonexistent/demo.json", 0).error.find("cannot open"),
              std::string::npos);
}

TEST(ControlPeers, OnlyLoopbackIsAdmitted)
{
    // All of 127.x.x.x counts as loopback, and so does an IPv4 loopback address written in its
    // IPv6-mapped form.
    for (const char* peer : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isLoopbackPeer(peer)) << peer;
    // An empty peer is refused, and the last address shows that "127." has to stand at the start
    // and not just anywhere.
    for (const char* peer :
         {"10.0.0.1", "192.168.1.20", "::ffff:10.0.0.1", "fe80::1", "", "1.127.0.0"})
        EXPECT_FALSE(isLoopbackPeer(peer)) << peer;
}

TEST(SubscriptionDocument, NodesLeadToTheGivenProxy)
{
    auto load = loadDataFile(CORVEL_DEMO_PANEL_DATA, 1'700'000'000);
    ASSERT_EQ(load.error, "");
    const auto& account = load.data.accounts[0];
    const auto document = subscriptionDocument(load.data.settings, account, {"127.0.0.9", 23456});
    // Host and port are matched as one piece with their indentation, so they must sit together in
    // the same node entry.
    EXPECT_NE(document.find("server: 127.0.0.9\n    port: 23456\n"), std::string::npos);
    EXPECT_NE(document.find(account.email), std::string::npos);
    EXPECT_EQ(document.find("{{"), std::string::npos);

    Account plain;
    plain.u = 1;
    plain.d = 2;
    plain.transferEnable = 3;
    // Without an expiry date the field stays in the header with nothing after the equals sign.
    EXPECT_EQ(subscriptionUserInfo(plain), "upload=1; download=2; total=3; expire=");
    plain.expiredAt = 4;
    EXPECT_EQ(subscriptionUserInfo(plain), "upload=1; download=2; total=3; expire=4");
}

TEST(Placeholders, FillsEveryOccurrenceAndLeavesUnknownOnes)
{
    // Inserted text is not searched again, so a value that contains its own placeholder does not
    // expand without end. The empty value for b leaves the two spaces around it.
    EXPECT_EQ(fillPlaceholders("{{a}}-{{a}} {{b}} {{c}}", {{"a", "{{a}}x"}, {"b", ""}}),
              "{{a}}x-{{a}}x  {{c}}");
}

} // namespace
} // namespace corvel::demo
