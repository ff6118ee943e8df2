// Texts the library hands to the host are always JSON, also when names in
// them came from outside in bytes that are not UTF-8.
#include "support/clash_library.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace clash::test;
using Json = nlohmann::ordered_json;

TEST(LibraryTexts, AreJsonWhateverBytesTheNamesHold)
{
    ClashLibrary lib;
    ASSERT_TRUE(lib.loaded());
    HostInbox inbox;
    lib.init_native_api_bridge(inbox.api());
    TempDir home;
    lib.set_home_dir(text(home.path().string()));
    // A group name in Latin-1, as an old panel might write it. The profile is
    // taken, the group left out with a warning that shows its name with a
    // replacement character, and every text stays a JSON object.
    const auto file =
        home.write("config.yaml", "mixed-port: " + std::to_string(freePort()) +
                                      "\nproxy-groups:\n  - {name: \"Gr\xfcn\", type: select, "
                                      "proxies: [DIRECT]}\nrules:\n  - MATCH,DIRECT\n");
    lib.set_config(text(file.string()));
    ASSERT_EQ(lib.parse_options(), 0) << lib.get_last_report();
    for (auto* function :
         {lib.get_proxies, lib.get_configs, lib.get_traffic, lib.get_last_report}) {
        const char* answer = function();
        ASSERT_NE(answer, nullptr);
        EXPECT_TRUE(Json::parse(answer, nullptr, false).is_object()) << answer;
    }
    const auto report = Json::parse(lib.get_last_report(), nullptr, false);
    const auto& warnings = report["warnings"];
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const Json& warning) {
        const auto line = warning.get<std::string>();
        return line.find("left out") != std::string::npos &&
               line.find("\"Gr\xEF\xBF\xBDn\"") != std::string::npos;
    })) << report.dump();
    EXPECT_FALSE(Json::parse(lib.get_proxies())["proxies"].contains("Gr\xEF\xBF\xBDn"));

    // A latency answer names the node as the host asked for it.
    lib.async_test_delay(text("Gr\xfcn node"), text("http://127.0.0.1:1/"), 2000, 7);
    const auto messages = inbox.waitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 7);
    const auto posted = Json::parse(messages[0].second, nullptr, false);
    ASSERT_TRUE(posted.is_object()) << messages[0].second;
    EXPECT_EQ(posted["name"], "Gr\xEF\xBF\xBDn node");
    EXPECT_EQ(posted["delay"], -1);
}
