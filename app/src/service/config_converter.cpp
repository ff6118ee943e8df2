#include "service/config_converter.h"

#include "base/service_registry.h"
#include "service/config_converter_yaml.h"
#include "service/rule_set_payloads.h"
#include "ui/loading_service.h"

#include <QDebug>
#include <QPointer>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The loading indicator for the time of one conversion; it needs a screen.
class LoadingScope
{
public:
    LoadingScope() : m_service(ServiceRegistry::instance().find<LoadingService>())
    {
        if (!m_service || !m_service->show())
            throw std::runtime_error("no screen to show the loading indicator on");
    }
    ~LoadingScope()
    {
        if (m_service)
            m_service->hide();
    }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    QPointer<LoadingService> m_service;
};

QCoro::Task<Json> rebuildRules(Json rules, RuleSetPayloads* payloads)
{
    if (!rules.is_array())
        throw std::runtime_error("\"rules\" is not a list");
    Json rebuilt = Json::array();
    for (const Json& item : rules) {
        if (!item.is_string())
            throw std::runtime_error("a rule is not a text");
        const QString rule = QString::fromStdString(item.get<std::string>());
        const QStringList fields = rule.split(u',');
        if (fields.first() != u"RULE-SET") {
            if (!fields.contains(QString()))
                rebuilt.push_back(item);
            continue;
        }
        if (fields.size() < 3)
            throw std::runtime_error("RULE-SET rule without a target: " + rule.toStdString());
        QCoro::Task<std::optional<QStringList>> loading = payloads->payload(fields.at(1));
        const std::optional<QStringList> entries = co_await loading;
        for (const QString& entry : entries.value_or(QStringList()))
            rebuilt.push_back(ConfigConverter::entryToRule(entry, fields.at(2)).toStdString());
    }
    co_return rebuilt;
}

} // namespace

namespace ConfigConverter {

QString entryToRule(const QString& entry, const QString& target)
{
    QStringList fields = entry.split(u',');
    if (fields.first().isEmpty())
        throw std::runtime_error("rule-set entry with an empty first field: " +
                                 entry.toStdString());
    if (fields.first().front().isDigit() && fields.first().front().unicode() < 128)
        fields.prepend(QStringLiteral("IP-CIDR"));
    if (entry.endsWith(QLatin1String("no-resolve")))
        fields.insert(fields.size() - 1, target);
    else
        fields.append(target);
    return fields.join(u',');
}

} // namespace ConfigConverter

QCoro::Task<QString> convertConfig(QString text, QString workingDirectory)
{
    try {
        Json document = ConfigYaml::parse(text);
        if (!document.is_object())
            throw std::runtime_error("the profile is not a map");
        if (!document.contains("rule-providers"))
            co_return QString();
        LoadingScope loading;
        if (!document.contains("rules"))
            throw std::runtime_error("the profile has no \"rules\"");
        RuleSetPayloads payloads(workingDirectory, document["rule-providers"]);
        QCoro::Task<Json> rebuilding = rebuildRules(document["rules"], &payloads);
        Json rebuilt = co_await rebuilding;
        document["rules"] = std::move(rebuilt);
        const QString written = ConfigYaml::write(document);
        co_return written;
    } catch (const std::exception& e) {
        qDebug().noquote() << e.what();
    }
    co_return QString();
}
