#include "service/profile_document.h"

#include "service/config_converter_yaml.h"

ProfileDocument ProfileDocument::load(const QString& text)
{
    YAML::Node root = ConfigYaml::load(text);
    if (!root.IsMap())
        throw ConfigYaml::Error("the profile is not a map");
    return ProfileDocument(std::move(root));
}

bool ProfileDocument::has(const char* key) const
{
    // A const lookup never inserts the key.
    const YAML::Node& root = m_root;
    return static_cast<bool>(root[key]);
}

QStringList ProfileDocument::nodeNames() const
{
    const YAML::Node& root = m_root;
    const YAML::Node proxies = root["proxies"];
    QStringList names;
    if (!proxies || !proxies.IsSequence())
        return names;
    for (const YAML::Node& entry : proxies) {
        if (!entry.IsMap())
            continue;
        const YAML::Node name = entry["name"];
        if (name && name.IsScalar())
            names << QString::fromStdString(name.Scalar());
    }
    return names;
}

bool ProfileDocument::hasProxyProviders() const
{
    const YAML::Node& root = m_root;
    const YAML::Node providers = root["proxy-providers"];
    return providers && providers.IsMap() && providers.size() > 0;
}

namespace {

// A scalar written plain, read by its text's type (here: a boolean).
YAML::Node plain(const std::string& text)
{
    YAML::Node node(text);
    node.SetTag("?");
    return node;
}

} // namespace

void ProfileDocument::secure(const CoreAccess& access)
{
    m_root.remove("external-controller");
    // Made in code (no tag): written quoted whenever it could read as a number.
    m_root["secret"] = YAML::Node(access.secret.toStdString());
    m_root["allow-lan"] = plain(access.allowLan ? "true" : "false");
    m_root["bind-address"] = YAML::Node(access.allowLan ? "*" : "127.0.0.1");
}

QString ProfileDocument::text() const
{
    return ConfigYaml::emit(m_root);
}
