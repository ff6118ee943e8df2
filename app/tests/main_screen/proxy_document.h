#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// A proxies document in the shape the core answers get_proxies with: the
// selector groups with their node lists and current nodes, GLOBAL, and one
// entry per node.
struct ProxyGroupSpec
{
    QString name;
    QStringList nodes;
    QString now;
};

inline nlohmann::ordered_json proxiesDocument(const QList<ProxyGroupSpec>& groups)
{
    nlohmann::ordered_json proxies = nlohmann::ordered_json::object();
    nlohmann::ordered_json globalAll = nlohmann::ordered_json::array();
    for (const ProxyGroupSpec& group : groups) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const QString& node : group.nodes) {
            all.push_back(node.toStdString());
            proxies[node.toStdString()] = {{"name", node.toStdString()}, {"type", "Socks5"}};
        }
        proxies[group.name.toStdString()] = {{"name", group.name.toStdString()},
                                             {"type", "Selector"},
                                             {"now", group.now.toStdString()},
                                             {"all", all}};
        globalAll.push_back(group.name.toStdString());
    }
    proxies["GLOBAL"] = {{"name", "GLOBAL"},
                         {"type", "Selector"},
                         {"now", groups.isEmpty() ? "DIRECT" : groups.first().name.toStdString()},
                         {"all", globalAll}};
    return {{"proxies", proxies}};
}

inline QStringList nodeNames(const QString& prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("%1 %2").arg(prefix).arg(i, 4, 10, QLatin1Char('0'));
    return names;
}
