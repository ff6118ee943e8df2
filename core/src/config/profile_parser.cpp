/*
 * Takes a profile from text or a file to a filled Profile. readProfileFile loads the bytes and
 * hands them to readProfile, which builds the YAML document and passes its root to the section
 * readers. Problems collect in profile.report along the way, so one run can name several.
 * parseProfile and loadProfile wrap these two functions and turn a report with errors into a
 * failure.
 */
#include "config/profile_parser.h"

#include "config/sections.h"
#include "config/yaml_fields.h"
#include "config/yaml_tree.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace clash::config {

namespace {

// The key as written now, or the capitalised one older panels still emit.
const yaml::Value* section(const yaml::Value* root, std::string_view key, std::string_view oldKey)
{
    const yaml::Value* node = yaml::field(root, key);
    return node ? node : yaml::field(root, oldKey);
}

// The rest of the file in blocks, into text sized for it once: a large
// profile read character by character, growing as it goes, costs a copy of
// every megabyte several times over.
std::string readAll(std::ifstream& file, std::uintmax_t expected)
{
    std::string text;
    // file_size returns this value when it fails; the text then grows as it is read.
    if (expected != static_cast<std::uintmax_t>(-1))
        text.reserve(static_cast<size_t>(expected));
    std::array<char, 16 * 1024> block{};
    // The last block is usually short: read fails, but gcount still tells how much came. A 20 KiB
    // file gives 16384 bytes, then 4096 from a failed read, then 0, which ends the loop.
    while (file.read(block.data(), block.size()) || file.gcount() > 0)
        text.append(block.data(), static_cast<size_t>(file.gcount()));
    return text;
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
    // Has to come last: it compares names between nodes, groups and rules, and would report names
    // of a section not read yet as missing.
    detail::checkReferences(profile);
}

Result<Profile> refusedOrRead(Profile profile)
{
    if (profile.report.ok())
        return profile;
    // Warnings alone do not refuse a profile. On failure the partly read profile is dropped, and
    // its warnings with it.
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
        else {
            readDocument(*document.value(), profile);
            // Shares ownership of the texts, so the rules' views outlast the document, which goes
            // at the end of the try block.
            profile.ruleTexts = document.value()->texts();
        }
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
    const std::string text = readAll(file, std::filesystem::file_size(path, ec));
    // Reaching the end of the file does not set bad, so a complete read passes.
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
