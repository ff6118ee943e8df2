// Rule-set entries turned into the core's rules, and the check of what the
// core can evaluate.
#include "service/config_converter.h"

#include <QHostAddress>
#include <QSet>
#include <stdexcept>

namespace {

// Options a rule may carry after its target.
bool isOption(const QString& field)
{
    // Exact and case-sensitive. In an entry, a field after the payload that is neither of these is
    // treated as a target.
    return field == u"no-resolve" || field == u"src";
}

// "10.0.0.0/8", "2001:db8::/32", or a bare address (a single host).
bool isAddressPrefix(const QString& text)
{
    // parseSubnet returns a null address for text it cannot read, so the null test covers both a
    // bad address and a bad prefix length.
    if (text.contains(u'/'))
        return !QHostAddress::parseSubnet(text).first.isNull();
    return !QHostAddress(text).isNull();
}

// Accepts "80" and "1000-2000". "1-2-3" has three parts and is refused, "-80" fails on its empty
// first part, and 70000 is above 65535.
bool isPortRange(const QString& text)
{
    const QStringList ends = text.split(u'-');
    if (ends.size() > 2)
        return false;
    for (const QString& end : ends) {
        bool ok = false;
        const uint port = end.toUInt(&ok);
        if (!ok || port > 65535)
            return false;
    }
    return true;
}

} // namespace

namespace ConfigConverter {

QString entryToRule(const QString& entry, const QString& target, const QStringList& options)
{
    QStringList fields = entry.split(u',');
    for (QString& field : fields)
        field = field.trimmed();
    if (fields.first().isEmpty())
        throw std::runtime_error("rule-set entry with an empty first field: " +
                                 entry.toStdString());
    const QChar first = fields.first().front();
    // A leading digit marks an address written without a type. isDigit also accepts digits of
    // other scripts, hence the limit to ASCII. A colon tells IPv6 from IPv4: "2001:db8::/32" gets
    // IP-CIDR6.
    if (first.isDigit() && first.unicode() < 128)
        fields.prepend(fields.first().contains(u':') ? QStringLiteral("IP-CIDR6")
                                                     : QStringLiteral("IP-CIDR"));
    QStringList rule = fields.mid(0, 2);
    QStringList carried;
    for (const QString& field : fields.mid(2)) {
        // Anything else after the payload is a target of the entry's own,
        // which the rule set's target replaces.
        if (isOption(field))
            carried << field;
    }
    // Options of the entry come first, and those of the rule set follow unless already present, so
    // "no-resolve" on both sides appears once.
    for (const QString& option : options) {
        if (!carried.contains(option))
            carried << option;
    }
    // The target has to stand directly after the payload, before the options.
    rule << target << carried;
    return rule.join(u',');
}

// Expects fields without surrounding spaces, as entryToRule builds them. Type names must match
// exactly, so "domain" in lower case is refused.
bool isEvaluable(const QString& rule)
{
    static const QSet<QString> domainTypes = {QStringLiteral("DOMAIN"),
                                              QStringLiteral("DOMAIN-SUFFIX"),
                                              QStringLiteral("DOMAIN-KEYWORD")};
    static const QSet<QString> prefixTypes = {QStringLiteral("IP-CIDR"), QStringLiteral("IP-CIDR6"),
                                              QStringLiteral("SRC-IP-CIDR")};
    static const QSet<QString> portTypes = {QStringLiteral("SRC-PORT"), QStringLiteral("DST-PORT")};
    const QStringList fields = rule.split(u',');
    // Type, payload and target are the minimum; a shorter rule or an empty payload is refused
    // before the type is looked at.
    if (fields.size() < 3 || fields.at(1).isEmpty())
        return false;
    const QString& type = fields.first();
    const QString& payload = fields.at(1);
    // For these types the payload only has to be non-empty; address and port payloads are parsed
    // below.
    if (domainTypes.contains(type) || type == u"GEOIP")
        return true;
    if (prefixTypes.contains(type))
        return isAddressPrefix(payload);
    if (portTypes.contains(type))
        return isPortRange(payload);
    // A type outside the sets is refused, and rebuildRules then counts the entry as left out.
    return false;
}

} // namespace ConfigConverter
