#pragma once

#include <QString>
#include <QStringList>
#include <yaml-cpp/yaml.h>

// How the client's own settings override what a downloaded profile says
// about reaching the core: the control interface's secret, and whether other
// machines may use the proxy.
struct CoreAccess
{
    QString secret;
    // false: "allow-lan: false", a loopback bind and a loopback DNS server
    // ("dns: listen"), whatever the profile says.
    bool allowLan = false;
};

// A profile read for the client's own edits: the facts the client checks
// before handing it to the core, and the rewrites it makes. Scalars keep
// their exact text through a load and text() (see ConfigYaml::load).
class ProfileDocument
{
public:
    // Throws ConfigYaml::Error for text that is not YAML, expands beyond the
    // alias limit, or whose top level is not a map.
    static ProfileDocument load(const QString& text);

    bool has(const char* key) const;
    const YAML::Node& root() const { return m_root; }
    YAML::Node root() { return m_root; }

    // Names of the entries of "proxies" (the nodes the profile brings itself).
    QStringList nodeNames() const;
    // Whether "proxy-providers" names at least one provider (nodes that arrive
    // from elsewhere, which the client cannot count in advance).
    bool hasProxyProviders() const;

    // Sets "secret", "allow-lan" and "bind-address" from `access` and drops
    // "external-controller": the control interface is the client's to place.
    // Without LAN access, a DNS server the profile opens on every address
    // (or on another machine's) listens on loopback instead, same port.
    void secure(const CoreAccess& access);

    QString text() const;

private:
    void keepDnsOnLoopback();

    explicit ProfileDocument(YAML::Node root) : m_root(std::move(root)) {}

    YAML::Node m_root;
};
