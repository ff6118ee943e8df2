#pragma once

#include "group/group.h"

#include <string_view>

namespace clash::group {

// "select": the user's choice, the first member until one is chosen.
class SelectGroup final : public Group
{
public:
    using Group::Group;
    std::string_view type() const override { return "Selector"; }
    Outbound* now() const override;
    // False when name is not a member.
    bool select(std::string_view name);

private:
    std::atomic<size_t> m_selected{0};
};

} // namespace clash::group
