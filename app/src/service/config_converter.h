#pragma once

#include "service/rule_set_payloads.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

struct ConvertedProfile
{
    // The new YAML text; empty when nothing was converted or it failed.
    QString text;
    // Rule providers whose cached copies served this conversion but are due
    // for a refresh.
    QList<RuleProvider> staleProviders;
};

// Rewrites a profile that uses rule providers for the core: every RULE-SET
// rule is replaced by its provider's entries (see RuleSetPayloads, which
// reads and caches them under `workingDirectory`), each given the rule's
// target and options, and malformed rules are dropped; entries the core
// cannot evaluate are left out, counted in one log line per provider. Every
// other key keeps its value, its exact text and its order. Returns the new
// YAML text, or the empty text when the profile has no "rule-providers" or
// the conversion fails (the caller then leaves the file as it is). Needs a
// screen: the loading indicator shows while the rules are rebuilt (never
// while a rule list downloads). Never fails outward.
QCoro::Task<QString> convertConfig(QString text, QString workingDirectory = {});
QCoro::Task<ConvertedProfile> convertProfile(QString text, QString workingDirectory);

namespace ConfigConverter {

// One payload entry turned into a rule with the RULE-SET rule's target and
// options ("no-resolve"): a target the entry names itself is replaced, an
// option it carries is kept. Throws std::runtime_error for an entry whose
// first field is empty.
QString entryToRule(const QString& entry, const QString& target, const QStringList& options = {});
// Whether the core evaluates the rule: a type it knows with a payload it can read.
bool isEvaluable(const QString& rule);

} // namespace ConfigConverter
