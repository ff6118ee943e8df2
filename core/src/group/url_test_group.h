#pragma once

#include "group/group.h"

namespace clash::group {

// "url-test": the member with the lowest measured delay. The current choice
// is kept until another member is faster by more than the tolerance, so the
// group does not flap between two similar nodes.
class UrlTestGroup final : public Group
{
public:
    UrlTestGroup(std::string name, uint32_t toleranceMs)
        : Group(std::move(name)), m_toleranceMs(toleranceMs)
    {}
    std::string_view type() const override { return "URLTest"; }
    Outbound* now() const override;
    void membersTested() override;

private:
    uint32_t m_toleranceMs = 0;
    std::atomic<size_t> m_current{0};
};

} // namespace clash::group
