#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// Rewrites a profile that uses rule providers for the core: every RULE-SET
// rule is replaced by its provider's entries (see RuleSetPayloads, which
// reads and caches them under `workingDirectory`) and malformed rules are
// dropped; every other key keeps its value and order. Returns the new YAML
// text, or the empty text when the profile has no "rule-providers" or the
// conversion fails (the caller then leaves the file as it is). Shows the
// loading indicator while it works. Never fails outward.
QCoro::Task<QString> convertConfig(QString text, QString workingDirectory = {});

namespace ConfigConverter {

// One payload entry turned into a rule with the RULE-SET rule's target;
// throws std::runtime_error for an entry whose first field is empty.
QString entryToRule(const QString& entry, const QString& target);

} // namespace ConfigConverter
