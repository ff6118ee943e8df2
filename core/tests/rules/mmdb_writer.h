#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clash::rules::testing {

// Writes small MaxMind DB files (binary format 2.0, IPv6 tree, 32-bit
// records) so that tests can read a real database through libmaxminddb.
// IPv4 networks are placed under ::/96, where readers look them up.
class MmdbWriter
{
public:
    enum class Layout {
        IsoCode,     // {"country": {"iso_code": "CN"}}, as MaxMind's own files
        CountryCode, // {"country_code": "CN"}, as the ip-location-db files
    };

    explicit MmdbWriter(Layout layout) : m_layout(layout) {}

    // "1.0.1.0/24", "2001:db8::/32"; later networks inside earlier ones override them.
    void add(std::string_view network, std::string_view country);

    std::string bytes() const;
    void writeTo(const std::filesystem::path& path) const;

private:
    struct Entry
    {
        std::vector<bool> bits;
        std::string country;
    };

    Layout m_layout;
    std::vector<Entry> m_entries;
};

} // namespace clash::rules::testing
