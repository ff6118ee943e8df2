/*
 * Tests a DNS name against one pattern by comparing suffixes, trying the special prefixes first
 * and plain equality last.
 */
#include "dns/domain_pattern.h"

namespace clash::dns {

bool matchesPattern(std::string_view name, std::string_view pattern)
{
    if (pattern == "*")
        return true;
    // The dot before the suffix keeps label boundaries: a.example.com is below example.com, but
    // badexample.com and example.com itself are not.
    auto below = [&](std::string_view suffix) {
        return name.size() > suffix.size() && name.ends_with(suffix) &&
               name[name.size() - suffix.size() - 1] == '.';
    };
    if (pattern.starts_with("+.")) {
        const auto suffix = pattern.substr(2);
        return name == suffix || below(suffix);
    }
    if (pattern.starts_with("*.")) {
        const auto suffix = pattern.substr(2);
        return below(suffix) &&
               name.substr(0, name.size() - suffix.size() - 1).find('.') == std::string_view::npos;
    }
    if (pattern.starts_with("."))
        return below(pattern.substr(1));
    return name == pattern;
}

} // namespace clash::dns
