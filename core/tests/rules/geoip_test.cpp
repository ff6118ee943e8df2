/*
 * Reads real database files, produced by MmdbWriter, through GeoIp and then through GEOIP rules.
 * The parameterized tests run once per record layout, with SetUp writing the file and TearDown
 * removing it. A separate test covers files that are missing or unreadable.
 */
#include "engine_helpers.h"
#include "mmdb_writer.h"
#include "rules/geoip.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace clash::rules {
namespace {

using namespace clash::rules::testing;

class GeoIpFile : public ::testing::TestWithParam<MmdbWriter::Layout>
{
protected:
    void SetUp() override
    {
        MmdbWriter writer(GetParam());
        writer.add("1.0.1.0/24", "CN");
        writer.add("8.8.8.0/24", "us"); // stored in lower case on purpose
        writer.add("2400:3200::/32", "CN");
        writer.add("2001:4860::/32", "US");
        writer.writeTo(m_path);
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    // Process id and layout are both in the name, so parallel test processes and the two layouts
    // do not overwrite each other's file.
    const std::filesystem::path m_path = std::filesystem::temp_directory_path() /
                                         ("clash_geoip_" + std::to_string(::getpid()) + "_" +
                                          std::to_string(static_cast<int>(GetParam())) + ".mmdb");
};

TEST_P(GeoIpFile, LooksUpCountriesOfBothFamilies)
{
    const auto geo = GeoIp::open(m_path);
    ASSERT_TRUE(geo) << geo.error();
    const std::pair<const char*, const char*> cases[] = {
        {"1.0.1.7", "CN"},         {"8.8.8.8", "US"},        {"2400:3200::1", "CN"},
        {"2001:4860::8888", "US"}, {"::ffff:1.0.1.1", "CN"}, {"9.9.9.9", nullptr},
        {"2a00::1", nullptr},
    };
    for (const auto& [ip, expected] : cases) {
        const auto country = geo->countryOf(asio::ip::make_address(ip));
        if (expected)
            EXPECT_EQ(country, std::optional<std::string>(expected)) << ip;
        else
            EXPECT_EQ(country, std::nullopt) << ip;
    }
}

TEST_P(GeoIpFile, DrivesGeoIpRules)
{
    const auto geo = GeoIp::open(m_path);
    ASSERT_TRUE(geo) << geo.error();
    const RuleEngine engine =
        buildEngine({"GEOIP,LAN,Lan", "GEOIP,cn,China", "MATCH,Abroad"}, &geo.value());
    EXPECT_EQ(outcome(engine.decide(toAddress("1.0.1.1"))), "China");
    EXPECT_EQ(outcome(engine.decide(toAddress("2400:3200::53"))), "China");
    EXPECT_EQ(outcome(engine.decide(toAddress("8.8.8.8"))), "Abroad");
    EXPECT_EQ(outcome(engine.decide(toAddress("192.168.0.1"))), "Lan");
    // Only a name is known here, so the GEOIP rules cannot be decided before it is resolved.
    EXPECT_EQ(outcome(engine.decide(toHost("example.cn"))), "resolve");
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeoIpFile,
                         ::testing::Values(MmdbWriter::Layout::IsoCode,
                                           MmdbWriter::Layout::CountryCode),
                         [](const auto& param) {
                             // The outer param is gtest's info object; its param member holds the
                             // layout.
                             return param.param == MmdbWriter::Layout::IsoCode ? "IsoCode"
                                                                               : "CountryCode";
                         });

TEST(GeoIp, MissingOrBrokenDatabaseIsAClearError)
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto missing = GeoIp::open(dir / "no-such-Country.mmdb");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such-Country.mmdb"), std::string::npos) << missing.error();

    const auto garbage = dir / ("clash_geoip_garbage_" + std::to_string(::getpid()) + ".mmdb");
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before open reads it.
    std::ofstream(garbage) << "this is not a database";
    const auto broken = GeoIp::open(garbage);
    // Removed before the assertions, so a failing one leaves no file behind.
    std::filesystem::remove(garbage);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("cannot open GeoIP database"), std::string::npos);
}

} // namespace
} // namespace clash::rules
