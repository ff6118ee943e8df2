#pragma once

#include "config/result.h"
#include "config/rule_payload.h"

#include <asio/ip/address.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct MMDB_s;

namespace clash::rules {

// The "Country.mmdb" database, open for lookups. Reads both the MaxMind
// layout (country.iso_code) and the flat layout with a top-level
// "country_code" string. Lookups only read the mapped file, so one instance
// may serve every thread.
class GeoIp
{
public:
    static Result<GeoIp> open(const std::filesystem::path& path);

    // The ISO country code in upper case, or nullopt when the address is not
    // in the database.
    std::optional<std::string> countryOf(const asio::ip::address& address) const;
    std::optional<std::string> countryOf(const config::IpPrefix& address) const;

private:
    struct Closer
    {
        void operator()(MMDB_s* db) const;
    };

    explicit GeoIp(std::unique_ptr<MMDB_s, Closer> db) : m_db(std::move(db)) {}

    std::unique_ptr<MMDB_s, Closer> m_db;
};

} // namespace clash::rules
