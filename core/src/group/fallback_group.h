#pragma once

#include "group/group.h"

namespace clash::group {

// "fallback": the first member, in profile order, that passed its last
// health check (or was never checked).
class FallbackGroup final : public Group
{
public:
    using Group::Group;
    std::string_view type() const override { return "Fallback"; }
    Outbound* now() const override;
};

} // namespace clash::group
