/*
 * Opens a MaxMind-format database and turns an address into an upper-case country code. Opening
 * yields either a GeoIp that owns the handle or a failure with the reason. Lookups convert the
 * address to a socket address, search the database and read the country from the entry found;
 * errors and misses alike come back as nullopt.
 */
#include "rules/geoip.h"

#include "config/text_util.h"
#include "rules/address.h"

#include <cstring>
#include <maxminddb.h>
#include <netinet/in.h>

namespace clash::rules {

namespace {

// The MaxMind layout first, then the flat one of the ip-location-db files.
constexpr const char* kIsoCodePath[] = {"country", "iso_code", nullptr};
constexpr const char* kCountryCodePath[] = {"country_code", nullptr};

std::optional<std::string> readCountry(MMDB_entry_s& entry)
{
    MMDB_entry_data_s data{};
    for (const char* const* path : {kIsoCodePath, kCountryCodePath}) {
        // The string in the entry is not null-terminated, so its length has to come from
        // data_size. A missing, empty or non-string value moves on to the next path.
        if (MMDB_aget_value(&entry, &data, path) == MMDB_SUCCESS && data.has_data &&
            data.type == MMDB_DATA_TYPE_UTF8_STRING && data.data_size > 0)
            return config::toUpper(std::string_view(data.utf8_string, data.data_size));
    }
    return std::nullopt;
}

} // namespace

void GeoIp::Closer::operator()(MMDB_s* db) const
{
    // MMDB_close frees what the handle refers to but not the MMDB_s itself, which open allocated
    // with new.
    MMDB_close(db);
    delete db;
}

Result<GeoIp> GeoIp::open(const std::filesystem::path& path)
{
    std::unique_ptr<MMDB_s, Closer> db(new MMDB_s{});
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, db.get());
    if (status != MMDB_SUCCESS) {
        // MMDB_open leaves nothing to close when it fails.
        delete db.release();
        std::string reason = MMDB_strerror(status);
        if (status == MMDB_IO_ERROR)
            reason += std::string(" (") + std::strerror(errno) + ")";
        return Result<GeoIp>::failure("cannot open GeoIP database " + path.string() + ": " +
                                      reason);
    }
    return GeoIp(std::move(db));
}

std::optional<std::string> GeoIp::countryOf(const asio::ip::address& address) const
{
    return countryOf(toPrefix(address));
}

std::optional<std::string> GeoIp::countryOf(const config::IpPrefix& address) const
{
    // The bytes are copied as they stand, because socket addresses hold them in network order. The
    // port stays zero, as the lookup does not use it.
    sockaddr_storage storage{};
    if (address.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
    }
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(m_db.get(), reinterpret_cast<const sockaddr*>(&storage), &error);
    // An IPv6 address looked up in an IPv4-only database is reported as an error and ends here as
    // "no country".
    if (error != MMDB_SUCCESS || !result.found_entry)
        return std::nullopt;
    return readCountry(result.entry);
}

} // namespace clash::rules
