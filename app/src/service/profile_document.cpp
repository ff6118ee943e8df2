#include "service/profile_document.h"

#include "service/config_converter_yaml.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <optional>

Q_LOGGING_CATEGORY(lcProfileDocument, "corvel.profile_document")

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

// The loopback form of a DNS "listen" value (host:port, the host optional
// and meaning every address when left out, as the core reads it); nullopt
// when it is loopback already, or names no address (the core refuses it).
std::optional<QString> loopbackListen(const QString& listen)
{
    const qsizetype colon = listen.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : listen.left(colon);
    const QString port = listen.mid(colon + 1);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return QStringLiteral("127.0.0.1:") + port;
    QHostAddress address;
    if (!address.setAddress(host) || address.isLoopback())
        return std::nullopt;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? QStringLiteral("[::1]:") : QStringLiteral("127.0.0.1:")) + port;
}

} // namespace

void ProfileDocument::keepDnsOnLoopback()
{
    const YAML::Node& root = m_root; // const lookups never insert a key
    const YAML::Node found = root["dns"];
    if (!found || !found.IsMap() || !found["listen"] || !found["listen"].IsScalar())
        return;
    const QString listen = QString::fromStdString(found["listen"].Scalar());
    const std::optional<QString> loopback = loopbackListen(listen.trimmed());
    if (!loopback)
        return;
    YAML::Node dns = m_root["dns"];
    dns["listen"] = YAML::Node(loopback->toStdString());
    qCInfo(lcProfileDocument).noquote() << "dns: listen" << listen << "moved to" << *loopback
                                        << "(other devices may not use this machine's proxy)";
}

void ProfileDocument::secure(const CoreAccess& access)
{
    m_root.remove("external-controller");
    // Made in code (no tag): written quoted whenever it could read as a number.
    m_root["secret"] = YAML::Node(access.secret.toStdString());
    m_root["allow-lan"] = plain(access.allowLan ? "true" : "false");
    m_root["bind-address"] = YAML::Node(access.allowLan ? "*" : "127.0.0.1");
    if (!access.allowLan)
        keepDnsOnLoopback();
}

QString ProfileDocument::text() const
{
    return ConfigYaml::emit(m_root);
}
