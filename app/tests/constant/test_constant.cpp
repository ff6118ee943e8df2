/*
 * Tests how Constant finds its addresses through the demo provider's three discovery hosts: the
 * order it asks them in, the values it accepts, how it checks candidates and what it keeps. A test
 * sets switches on the provider, runs a getter to its end with runTask and compares the result.
 * The log is evidence too, since the number of lines tells how many hosts were asked and how many
 * failed.
 */
#include "constant/constant.h"
#include "endpoint_fixture.h"
#include "test_env.h"

#include <optional>

namespace {

using Json = EndpointTest::Json;

class DiscoveryTest : public EndpointTest
{
protected:
    // The discovery answer of one host, exactly as given.
    static Json answer(Json body) { return {{"body", "json"}, {"json", std::move(body)}}; }
};

// Which discovery host answers and what getApiUrl makes of it.
TEST_F(DiscoveryTest, AsksTheHostsInOrderUntilOneGivesAnAddress)
{
    struct Case
    {
        const char* name;
        Json switches;
        int hostsAsked;
        int errorLines;
    };
    // hostsAsked includes the host that finally gives the address, while errorLines counts only
    // hosts whose answer failed as a whole. The last row shows the difference: its first host
    // answers properly but both its candidates fail, so two hosts are asked without an error line.
    const Case cases[] = {
        {"first answers", Json::object(), 1, 0},
        {"first refuses connections", {{"discovery.0", {{"down", true}}}}, 2, 1},
        {"first answers 404", {{"discovery.0", {{"status", 404}}}}, 2, 1},
        {"first answers an HTML page", {{"discovery.0", {{"body", "non_json"}}}}, 2, 1},
        {"first answers a JSON list", {{"discovery.0", answer(Json::array({"x"}))}}, 2, 1},
        {"first two down",
         {{"discovery.0", {{"down", true}}}, {"discovery.1", {{"status", 500}}}},
         3,
         2},
        {"first lists only failing candidates",
         {{"discovery.0", {{"prepend", {"dead", "not_found"}}, {"real", false}}}},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each row because getApiUrl() keeps the address it finds. Without it, the
        // second row would be answered from the first one's result and no host would be asked.
        SetUp();
        if (!c.switches.empty())
            setSwitch(c.switches);

        const std::optional<QString> api = runTask(Constant::getApiUrl());

        EXPECT_EQ(api, apiAddress());
        // This prefix also matches the "api url: null" lines, so it counts every host asked. With
        // three hosts asked there are three such lines, and two of them are null.
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url: ")), c.hostsAsked)
            << logs.dump().toStdString();
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url: null")), c.hostsAsked - 1);
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getApiUrlFromUrl error: ")),
                  c.errorLines);
        EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("api url: ") + apiAddress()));
    }
}

// Candidates of a list are validated one after another; the first that
// answers 200 wins and later ones are never asked.
TEST_F(DiscoveryTest, ValidatesListedCandidatesInOrder)
{
    struct Case
    {
        const char* name;
        Json prepend;
        int validationWarnings;
        QString failure; // the candidate and why it failed, when checked
    };
    // A warning is expected for a candidate that fails, not for each one passed over: a 404 or a
    // refused connection logs one, while a 201, a number or an empty text is skipped without any.
    const Case cases[] = {
        {"404 then 200", {"not_found"}, 1, panelAddress() + QStringLiteral("/__status/404: ")},
        {"refused then 200", {"dead"}, 1, {}},
        {"201 is not 200, silently", {"created"}, 0, {}},
        {"untrusted certificate", {"untrusted_tls"}, 1, {}},
        {"number and empty text skipped", {"number", "empty"}, 0, {}},
        {"200 only after 10 s", {"slow"}, 1, {}},
        // Given up at the client's own connect limit, not the system's two minutes.
        {"never connects",
         {"blackhole"},
         1,
         address(demo().blackholePort()) + QStringLiteral(": connect time-out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A switch named "discovery" applies to all three hosts, "discovery.0" to the first alone.
        // The prepended candidates stand before the real address, which stays in the list and is
        // the one expected to win.
        setSwitch({{"discovery", {{"prepend", c.prepend}}}});

        const std::optional<QString> api = runTask(Constant::getApiUrl());

        EXPECT_EQ(api, apiAddress());
        EXPECT_EQ(logs.count(QtWarningMsg, QStringLiteral("API URL validation failed for ")),
                  c.validationWarnings)
            << logs.dump().toStdString();
        // Named with the reason, so the user's log says which address failed and why.
        if (!c.failure.isEmpty())
            EXPECT_EQ(logs.count(QtWarningMsg,
                                 QStringLiteral("API URL validation failed for ") + c.failure),
                      1);
        EXPECT_TRUE(
            logs.has(QtInfoMsg, QStringLiteral("Successfully validated API URL: ") + apiAddress()));
        // The first host's answer was enough.
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url: ")), 1);
    }
}

TEST_F(DiscoveryTest, InnerAddressIsValidatedWithItsOwnLogLine)
{
    // The number is skipped and the 404 rejected, so the real inner address is reached as the
    // third entry.
    setSwitch({{"discovery", {{"prepend", {"number", "not_found"}}}}});
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), innerAddress());
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("Successfully validated Inner API URL: ") +
                                        innerAddress()));
    EXPECT_TRUE(logs.has(QtInfoMsg, QStringLiteral("inner api url: ") + innerAddress()));
}

// A single text is trusted without validation, even one that is dead.
TEST_F(DiscoveryTest, SingleTextIsAcceptedWithoutValidationAndCached)
{
    // The "text" form sends one text in place of the list. With the dead address prepended, that
    // address is the text sent, for both keys.
    setSwitch({{"discovery",
                {{"prepend", {"dead"}}, {"forms", {{"cli_api", "text"}, {"inner_api", "text"}}}}}});
    const QString dead = address(demo().refusedPort());

    EXPECT_EQ(runTask(Constant::getApiUrl()), dead);
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), dead);
    EXPECT_EQ(logs.count(QtWarningMsg, QStringLiteral("API URL validation failed")), 0);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("Successfully validated")), 0);

    // Kept for the run although it does not work.
    demo().resetSwitches();
    // The provider would now give a working address, so getting the dead one again shows that the
    // kept value was used.
    EXPECT_EQ(runTask(Constant::getApiUrl()), dead);
}

TEST_F(DiscoveryTest, ExtractsOnlyUsableValues)
{
    struct Case
    {
        const char* name;
        Json body;
        std::optional<QString> api;
    };
    const QString api = apiAddress();
    const std::string apiText = api.toStdString();
    // A usable value is a non-empty text, either alone or inside a list. The last row checks that
    // an unusable inner_api does not spoil the cli_api beside it.
    const Case cases[] = {
        {"list skips number and empty text", {{"cli_api", Json::array({12345, "", apiText})}}, api},
        {"list skips null and objects",
         {{"cli_api", Json::array({nullptr, Json::object(), apiText})}},
         api},
        {"number", {{"cli_api", 12345}}, std::nullopt},
        {"empty text", {{"cli_api", ""}}, std::nullopt},
        {"null", {{"cli_api", nullptr}}, std::nullopt},
        {"missing", {{"url", apiText}}, std::nullopt},
        {"empty list", {{"cli_api", Json::array()}}, std::nullopt},
        {"text with other keys", {{"cli_api", apiText}, {"inner_api", 5}}, api},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Every host gets the same body, so in the rows that expect no value, asking the next host
        // cannot help.
        setSwitch({{"discovery", answer(c.body)}});
        EXPECT_EQ(runTask(Constant::getApiUrl()), c.api) << logs.dump().toStdString();
        // An unusable value is no error: each host is simply asked in turn.
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getApiUrlFromUrl error: ")), 0);
    }
}

TEST_F(DiscoveryTest, CachesApiAndInnerAddressesButNotTheWebAddress)
{
    EXPECT_EQ(runTask(Constant::getApiUrl()), apiAddress());
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), innerAddress());
    EXPECT_EQ(runTask(Constant::getWebUrl()), panelAddress());
    // Drops the lines of the first round, so the counts below belong to the second round alone.
    logs.clear();

    // With all hosts down, an address can only come from what was kept, and zero "api url: " lines
    // confirm that no host was asked for it.
    setSwitch({{"discovery", {{"down", true}}}});
    EXPECT_EQ(runTask(Constant::getApiUrl()), apiAddress());
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), innerAddress());
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url: ")), 0);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("inner api url: ")), 0);

    // The web address is asked for every time.
    EXPECT_EQ(runTask(Constant::getWebUrl()), std::nullopt);
    // One error line and one null line for each of the three hosts.
    EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getWebUrlFromUrl error: ")), 3);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("web url: null")), 3);
}

TEST_F(DiscoveryTest, AllHostsDownGivesEmptyAndTheNextCallAsksAgain)
{
    setSwitch({{"discovery", {{"down", true}}}});
    // The log is not cleared between the calls, so the counts add up: 3 lines after the first call
    // and 6 after the second. A remembered failure would leave them at 3.
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(runTask(Constant::getApiUrl()), std::nullopt);
        EXPECT_EQ(logs.count(QtCriticalMsg, QStringLiteral("getApiUrlFromUrl error: ")), 3 * call);
        EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("api url: null")), 3 * call);
    }
    // A page address is built on the API address, so without one the result is empty and not a
    // bare "/#/order".
    EXPECT_EQ(runTask(Constant::getOrderUrl()), std::nullopt);

    // Nothing was stored, so a recovered host is found.
    demo().resetSwitches();
    EXPECT_EQ(runTask(Constant::getApiUrl()), apiAddress());
}

TEST_F(DiscoveryTest, MissingInnerAddressLeavesTheApiAddressWorking)
{
    // The key is missing from every host's answer, so all three are asked and each logs a null
    // line. The API address is looked up separately and is not affected.
    setSwitch({{"discovery", {{"omit", {"inner_api"}}}}});
    EXPECT_EQ(runTask(Constant::getInnerApiUrl()), std::nullopt);
    EXPECT_EQ(logs.count(QtInfoMsg, QStringLiteral("inner api url: null")), 3);
    EXPECT_EQ(runTask(Constant::getApiUrl()), apiAddress());
}

TEST_F(DiscoveryTest, PageAddressesFollowTheApiAddress)
{
    struct Case
    {
        const char* name;
        // The page getters share one signature, so the table can hold plain function pointers and
        // the loop can run them alike.
        QCoro::Task<std::optional<QString>> (*page)();
        const char* suffix;
    };
    const Case cases[] = {
        {"order", &Constant::getOrderUrl, "/#/order"},
        {"ticket", &Constant::getTicketUrl, "/#/ticket"},
        {"wallet", &Constant::getWalletUrl, "/#/profile"},
        {"invite", &Constant::getInviteUrl, "/#/invite"},
        {"traffic", &Constant::getTrafficUrl, "/#/traffic"},
    };
    // No SetUp() here: the rows may share the kept API address, because only the suffix differs
    // between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTask(c.page()), apiAddress() + QLatin1String(c.suffix));
    }

    // Plain concatenation: a trailing slash stays.
    SetUp();
    // The address kept by the loop above had to be dropped first, or this answer would never be
    // asked for. Being a single text, it is taken without validation, slash included.
    setSwitch({{"discovery", answer({{"cli_api", (apiAddress() + u'/').toStdString()}})}});
    EXPECT_EQ(runTask(Constant::getOrderUrl()), apiAddress() + QStringLiteral("//#/order"));
}

TEST_F(DiscoveryTest, DiscoveryAddressesCarryTokenAndPlatform)
{
    const QStringList urls = Constant::urls();
    // Stops the test if the count is wrong, since at(1) needs a valid index. Entry 1 must carry
    // the port of discovery host 1, which ties the list to the configured order.
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(
        urls.at(1),
        address(demo().discoveryPort(1)) +
            QStringLiteral("/api/pro_info?skt=Hs4kWq8Nz2Rb6TyLm1Vc9XpE3JdAuG&platform=linux"));
    EXPECT_EQ(Constant::platformName(), QStringLiteral("linux"));
}

} // namespace
