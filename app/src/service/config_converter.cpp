/*
 * Expands the rule sets of a profile into plain rules on worker threads, with the waiting done in
 * coroutines. The YAML is parsed into a document, the names used by RULE-SET rules are collected,
 * their payloads are loaded one after another, and the rule list is rebuilt from them. The
 * document is shared between the two worker steps, which never overlap because the first is
 * awaited before the second starts. A standard exception at any step is logged and gives an empty
 * result, which tells the caller to go on with the text it has.
 */
#include "service/config_converter.h"

#include "base/service_registry.h"
#include "base/worker_task.h"
#include "service/config_converter_yaml.h"
#include "service/profile_document.h"
#include "ui/loading_service.h"

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <memory>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcConvert, "corvel.config_converter")

namespace {

using Payloads = QHash<QString, std::optional<RuleSetPayloads::Entries>>;

// The loading indicator for the time of one conversion; it needs a screen.
class LoadingScope
{
public:
    LoadingScope() : m_service(ServiceRegistry::instance().find<LoadingService>())
    {
        // If this throws, the destructor does not run, so hide() is called only for a show() that
        // succeeded.
        if (!m_service || !m_service->show())
            throw std::runtime_error("no screen to show the loading indicator on");
    }
    ~LoadingScope()
    {
        // The service may have been destroyed while the rules were rebuilt; the guarded pointer
        // then reads null.
        if (m_service)
            m_service->hide();
    }
    // A copy would hide the indicator a second time.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

    // Asked before any payload is loaded, so a conversion that could not show the indicator ends
    // before it downloads anything.
    static bool possible()
    {
        const auto* service = ServiceRegistry::instance().find<LoadingService>();
        return service && service->screenPresent();
    }

private:
    QPointer<LoadingService> m_service;
};

// Fields are not trimmed: "RULE-SET, ads,PROXY" gives "RULE-SET", " ads" and "PROXY". split()
// returns at least one field even for empty text, so first() is valid on the result.
QStringList fieldsOf(const YAML::Node& rule)
{
    if (!rule.IsScalar())
        throw std::runtime_error("a rule is not a text");
    return QString::fromStdString(rule.Scalar()).split(u',');
}

bool isRuleSet(const QStringList& fields)
{
    return fields.first().trimmed() == u"RULE-SET";
}

// The providers the RULE-SET rules name, in order; throws for a rules list
// that is not a list of texts or a RULE-SET rule without a target.
QStringList ruleSetNames(const YAML::Node& rules)
{
    if (!rules.IsSequence())
        throw std::runtime_error("\"rules\" is not a list");
    QStringList names;
    for (const YAML::Node& rule : rules) {
        const QStringList fields = fieldsOf(rule);
        if (!isRuleSet(fields))
            continue;
        // The target is the third field, and rebuildRules reads it without checking the size
        // again. This check is what makes that access valid.
        if (fields.size() < 3)
            throw std::runtime_error("RULE-SET rule without a target: " + rule.Scalar());
        const QString name = fields.at(1).trimmed();
        // A provider named by several rules is listed once, so its payload is loaded once.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// Each RULE-SET rule replaced by its entries (those the core can evaluate),
// other rules kept as written unless a field is empty.
void rebuildRules(ProfileDocument& document, const Payloads& payloads)
{
    // Read through the const document: on a const node, looking up a key does not add it.
    const YAML::Node rules = std::as_const(document).root()["rules"];
    // Filled separately and assigned after the loop, so the list being walked does not change.
    YAML::Node rebuilt(YAML::NodeType::Sequence);
    QHash<QString, int> leftOut;
    for (const YAML::Node& rule : rules) {
        const QStringList fields = fieldsOf(rule);
        if (!isRuleSet(fields)) {
            // "DOMAIN,,PROXY" has an empty field and is dropped; "MATCH,DIRECT" is kept.
            if (!fields.contains(QString()))
                rebuilt.push_back(rule);
            continue;
        }
        const QString name = fields.at(1).trimmed();
        const auto entries = payloads.value(name);
        // No payload could be loaded for this provider: the rule disappears, and the other rules
        // are still built.
        if (!entries)
            continue;
        // Everything after the target: "RULE-SET,ads,PROXY,no-resolve" gives the single option
        // "no-resolve".
        QStringList options = fields.mid(3);
        for (QString& option : options)
            option = option.trimmed();
        // Adds what the payload source had already left out to what is rejected below. Two from
        // the source and one rejected here are logged as 3.
        leftOut[name] += entries->leftOut;
        for (const QString& entry : entries->entries) {
            // An entry with an empty first field makes this throw, and that ends the whole
            // conversion, not just this entry.
            const QString built =
                ConfigConverter::entryToRule(entry, fields.at(2).trimmed(), options);
            if (ConfigConverter::isEvaluable(built))
                rebuilt.push_back(built.toStdString());
            else
                ++leftOut[name];
        }
    }
    for (auto it = leftOut.cbegin(); it != leftOut.cend(); ++it) {
        if (it.value() > 0)
            qCWarning(lcConvert).noquote()
                << QStringLiteral("rule set %1: %2 entries the core cannot evaluate were left out")
                       .arg(it.key())
                       .arg(it.value());
    }
    document.root()["rules"] = rebuilt;
}

// Loads one payload at a time. The source is held by pointer and must outlive the task;
// convertProfile keeps it as a local and awaits the task before leaving.
QCoro::Task<Payloads> loadPayloads(QStringList names, RuleSetPayloads* source)
{
    Payloads payloads;
    for (const QString& name : names) {
        QCoro::Task<std::optional<RuleSetPayloads::Entries>> loading = source->payload(name);
        payloads.insert(name, co_await loading);
    }
    co_return payloads;
}

} // namespace

QCoro::Task<ConvertedProfile> convertProfile(QString text, QString workingDirectory)
{
    ConvertedProfile converted;
    try {
        // Reading and writing run on a worker: large profiles must not stall the screens.
        QCoro::Task<std::shared_ptr<ProfileDocument>> reading = onWorker([text] {
            auto loaded = std::make_shared<ProfileDocument>(ProfileDocument::load(text));
            ConfigYaml::requireTextKeys(std::as_const(*loaded).root());
            return loaded;
        });
        const std::shared_ptr<ProfileDocument> document = co_await reading;
        // Nothing to expand: the empty text tells the caller to use its own.
        if (!document->has("rule-providers"))
            co_return converted;
        if (!LoadingScope::possible())
            throw std::runtime_error("no screen to show the loading indicator on");
        if (!document->has("rules"))
            throw std::runtime_error("the profile has no \"rules\"");
        const YAML::Node& root = std::as_const(*document).root();
        const QStringList names = ruleSetNames(root["rules"]);
        RuleSetPayloads source(workingDirectory, RuleProvider::fromYaml(root["rule-providers"]));
        QCoro::Task<Payloads> loading = loadPayloads(names, &source);
        const Payloads payloads = co_await loading;

        // Created after the downloads and destroyed when the block is left, also when the rebuild
        // throws.
        LoadingScope indicator;
        QCoro::Task<QString> rebuilding = onWorker([document, payloads] {
            rebuildRules(*document, payloads);
            return document->text();
        });
        converted.text = co_await rebuilding;
        // Asked after the payloads were loaded, and stored only once the new text exists.
        converted.staleProviders = source.stale();
    } catch (const std::exception& e) {
        qDebug().noquote() << e.what();
        // Clears both members, so a failed conversion does not hand out stale providers without a
        // text.
        converted = {};
    }
    co_return converted;
}

// For callers that need only the text; the stale provider list is dropped.
QCoro::Task<QString> convertConfig(QString text, QString workingDirectory)
{
    QCoro::Task<ConvertedProfile> conversion =
        convertProfile(std::move(text), std::move(workingDirectory));
    co_return (co_await conversion).text;
}
