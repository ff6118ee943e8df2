#include "config/profile_parser.h"

#include "config/sections.h"
#include "config/yaml_fields.h"
#include "config/yaml_tree.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace clash::config {

namespace {

// The key as written now, or the capitalised one older panels still emit.
const yaml::Value* section(const yaml::Value* root, std::string_view key, std::string_view oldKey)
{
    const yaml::Value* node = yaml::field(root, key);
    return node ? node : yaml::field(root, oldKey);
}

void readDocument(const yaml::Document& document, Profile& profile)
{
    const yaml::Value* root = document.root();
    if (yaml::isAbsent(root)) {
        profile.report.error("the profile is empty");
        return;
    }
    if (!root->isMap()) {
        profile.report.error("the profile is not a YAML map of settings");
        return;
    }
    detail::readGeneral(root, profile);
    detail::readTun(root, profile);
    detail::readDns(root, profile);
    detail::readProxies(section(root, "proxies", "Proxy"), document, profile);
    detail::readGroups(section(root, "proxy-groups", "Proxy Group"), document, profile);
    detail::readProxyProviders(root, profile);
    detail::readRules(section(root, "rules", "Rule"), profile);
    detail::checkReferences(profile);
}

Result<Profile> refusedOrRead(Profile profile)
{
    if (profile.report.ok())
        return profile;
    return Result<Profile>::failure(profile.report.errorText());
}

} // namespace

Profile readProfile(std::string_view yamlText)
{
    Profile profile;
    try {
        auto document = yaml::Document::read(yamlText, profile.report);
        if (!document)
            profile.report.error(document.error());
        else
            readDocument(*document.value(), profile);
    } catch (const std::exception& e) {
        profile.report.error(std::string("unreadable profile: ") + e.what());
    } catch (...) {
        profile.report.error("unreadable profile");
    }
    return profile;
}

Profile readProfileFile(const std::filesystem::path& path)
{
    std::error_code ec;
    Profile refused;
    if (!std::filesystem::is_regular_file(path, ec)) {
        refused.report.error("profile file " + path.string() + " does not exist");
        return refused;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
        refused.report.error("cannot read profile file " + path.string() + ": " +
                             std::strerror(errno));
        return refused;
    }
    return readProfile(text);
}

Result<Profile> parseProfile(std::string_view yamlText)
{
    return refusedOrRead(readProfile(yamlText));
}

Result<Profile> loadProfile(const std::filesystem::path& path)
{
    return refusedOrRead(readProfileFile(path));
}

} // namespace clash::config
