#include "process/owner_lookup.h"

namespace clash::process {
namespace {

// Platforms without a lookup: process rules never match there.
class NoOwnerLookup final : public OwnerLookup
{
public:
    std::optional<ProcessInfo> find(rules::Network, const asio::ip::address&, uint16_t,
                                    uint16_t) override
    {
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<OwnerLookup> makeOwnerLookup()
{
    return std::make_unique<NoOwnerLookup>();
}

} // namespace clash::process
