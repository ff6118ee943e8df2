#include "config/profile_parser.h"

#include "config/sections.h"
#include "config/yaml_fields.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace clash::config {

namespace {

// The key as written now, or the capitalised one older panels still emit.
YAML::Node section(const YAML::Node& root, std::string_view key, std::string_view oldKey)
{
    YAML::Node node = yaml::field(root, key);
    return node.IsDefined() ? node : yaml::field(root, oldKey);
}

Result<Profile> readDocument(const YAML::Node& root)
{
    if (!root.IsDefined() || root.IsNull())
        return Result<Profile>::failure("the profile is empty");
    if (!root.IsMap())
        return Result<Profile>::failure("the profile is not a YAML map of settings");

    Profile profile;
    if (Status status = detail::readGeneral(root, profile); !status)
        return detail::failedWith<Profile>(status);
    auto proxies = detail::readProxies(section(root, "proxies", "Proxy"));
    if (!proxies)
        return detail::failedWith<Profile>(proxies);
    profile.proxies = std::move(proxies.value());
    auto groups = detail::readGroups(section(root, "proxy-groups", "Proxy Group"));
    if (!groups)
        return detail::failedWith<Profile>(groups);
    profile.groups = std::move(groups.value());
    if (Status status = detail::readProxyProviders(root, profile); !status)
        return detail::failedWith<Profile>(status);
    auto rules = detail::readRules(section(root, "rules", "Rule"), profile.report);
    if (!rules)
        return detail::failedWith<Profile>(rules);
    profile.rules = std::move(rules.value());

    if (Status status = detail::checkReferences(profile); !status)
        return detail::failedWith<Profile>(status);
    return profile;
}

} // namespace

Result<Profile> parseProfile(std::string_view yamlText)
{
    // yaml-cpp reports syntax errors, and a few misuses, by throwing; nothing
    // may leave this function that way.
    try {
        return readDocument(YAML::Load(std::string(yamlText)));
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null())
            return Result<Profile>::failure("YAML error: " + e.msg);
        return Result<Profile>::failure("YAML error at line " + std::to_string(e.mark.line + 1) +
                                        ", column " + std::to_string(e.mark.column + 1) + ": " +
                                        e.msg);
    } catch (const std::exception& e) {
        return Result<Profile>::failure(std::string("unreadable profile: ") + e.what());
    } catch (...) {
        return Result<Profile>::failure("unreadable profile");
    }
}

Result<Profile> loadProfile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Result<Profile>::failure("profile file " + path.string() + " does not exist");
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad())
        return Result<Profile>::failure("cannot read profile file " + path.string() + ": " +
                                        std::strerror(errno));
    return parseProfile(text);
}

} // namespace clash::config
