/*
 * Parses rule lines and rule-set entries into a RuleLine, and logic rules into a tree of
 * conditions. Text goes through parseNode, which finds the type, picks the splitter that suits its
 * syntax and then checks the payload; for AND, OR and NOT it calls parseChildren, which calls
 * parseNode again for each condition. The fields are views into the text passed in, not copies, so
 * that text must outlive the result. Failures travel up as Result values, gaining the condition
 * and then the whole rule as context on the way.
 */
#include "config/rule_line.h"

#include "config/rule_payload.h"
#include "config/text_util.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace clash::config {

namespace {

struct TypeName
{
    std::string_view name;
    RuleType type;
};

// Both lookups scan this table from the top. MATCH must stay before FINAL: ruleTypeName returns
// the first row with the type, so a line written as FINAL comes back as "MATCH". A new RuleType
// needs a row here, or it can be neither read nor named.
constexpr std::array<TypeName, 20> kTypeNames{{
    {"DOMAIN", RuleType::Domain},
    {"DOMAIN-SUFFIX", RuleType::DomainSuffix},
    {"DOMAIN-KEYWORD", RuleType::DomainKeyword},
    {"DOMAIN-REGEX", RuleType::DomainRegex},
    {"GEOIP", RuleType::GeoIp},
    {"IP-CIDR", RuleType::IpCidr},
    {"IP-CIDR6", RuleType::IpCidr6},
    {"SRC-IP-CIDR", RuleType::SrcIpCidr},
    {"SRC-PORT", RuleType::SrcPort},
    {"DST-PORT", RuleType::DstPort},
    {"IN-PORT", RuleType::InPort},
    {"NETWORK", RuleType::Network},
    {"PROCESS-NAME", RuleType::ProcessName},
    {"PROCESS-PATH", RuleType::ProcessPath},
    {"AND", RuleType::And},
    {"OR", RuleType::Or},
    {"NOT", RuleType::Not},
    {"RULE-SET", RuleType::RuleSet},
    {"MATCH", RuleType::Match},
    {"FINAL", RuleType::Match},
}};

// Types other profiles carry that this core does not evaluate: named, so the
// warning says "not supported" instead of calling them unknown.
constexpr std::array<std::string_view, 16> kUnsupportedTypes{
    "GEOSITE",   "SCRIPT",        "IP-ASN",  "SRC-IP-ASN",         "SRC-GEOIP",
    "IP-SUFFIX", "SRC-IP-SUFFIX", "UID",     "PROCESS-NAME-REGEX", "PROCESS-PATH-REGEX",
    "IN-TYPE",   "IN-USER",       "IN-NAME", "SUB-RULE",           "USER-AGENT",
    "URL-REGEX",
};

// Logic rules nest; real lists go two or three levels deep. The bound keeps
// a hostile line from exhausting the stack.
constexpr int kMaxLogicDepth = 16;

// Unlike FieldCursor this does not trim, so the pieces stay exactly one comma apart in the
// original text; splitRegex relies on that to join them again. "a,,b" gives "a", "" and "b", and
// an empty text gives one empty piece.
std::vector<std::string_view> splitRaw(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // With no comma left, comma is npos and the huge count is cut to the end of the text by
        // substr.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

// Walks the comma-separated fields of a text, trimmed, without copying them:
// a plain rule line is split this way hundreds of thousands of times a load.
class FieldCursor
{
public:
    explicit FieldCursor(std::string_view text) : m_rest(text) {}

    // False once the last field was taken; "" holds one empty field.
    bool next(std::string_view& field)
    {
        if (m_done)
            return false;
        const size_t comma = m_rest.find(',');
        field = trim(m_rest.substr(0, comma));
        // The last field has no comma after it, so a flag marks the end. An empty rest cannot do
        // that: after "a," one empty field is still due.
        if (comma == std::string_view::npos)
            m_done = true;
        else
            m_rest.remove_prefix(comma + 1);
        return true;
    }

    // Takes only what next() has not handed out yet: once payload and target are taken from
    // "a.com,DIRECT,no-resolve", this returns just "no-resolve". It uses the cursor up.
    std::vector<std::string_view> remaining()
    {
        std::vector<std::string_view> fields;
        for (std::string_view field; next(field);)
            fields.emplace_back(field);
        return fields;
    }

private:
    std::string_view m_rest;
    bool m_done = false;
};

// Returns at least one field, even for an empty text, so callers may read the first one without a
// size check.
std::vector<std::string_view> splitFields(std::string_view text)
{
    return FieldCursor(text).remaining();
}

// Index of the parenthesis closing the one at `open`, or npos. A backslash
// escapes the next character, as in a regular expression.
size_t closingParen(std::string_view text, size_t open)
{
    // The character at `open` must be the opening parenthesis itself: it raises the depth to 1,
    // and the search ends where the depth is back at 0.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped character, so in "(a\)b)" the match is the last character,
            // not the one after the backslash.
            ++i;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// "((A),(B))" -> {"A", "B"}; nullopt with the reason left in `why`.
std::optional<std::vector<std::string_view>> splitConditions(std::string_view payload,
                                                             std::string& why)
{
    payload = trim(payload);
    // The first parenthesis must close at the very end. "(A),(B)" also starts and ends with
    // parentheses, but its first one closes at index 2 of 6, so it is refused for lacking the
    // outer pair.
    if (payload.size() < 2 || payload.front() != '(' || payload.back() != ')' ||
        closingParen(payload, 0) != payload.size() - 1) {
        why = "conditions must be written as ((...),(...))";
        return std::nullopt;
    }
    const std::string_view inner = payload.substr(1, payload.size() - 2);
    std::vector<std::string_view> items;
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < inner.size() && (inner[at] == ' ' || inner[at] == '\t'))
            ++at;
    };
    // For "((A),(B))" the inner text is "(A),(B)": the first pass takes "A" from 0 to 2 and steps
    // over the comma at 3, the second takes "B" from 4 to 6 and ends at 7, the size. An empty
    // inner text or a trailing comma finds no parenthesis and fails, so success means at least one
    // condition.
    while (true) {
        skipBlanks();
        const size_t end = at < inner.size() && inner[at] == '(' ? closingParen(inner, at)
                                                                 : std::string_view::npos;
        if (end == std::string_view::npos) {
            why = "each condition must be written in parentheses";
            return std::nullopt;
        }
        items.push_back(inner.substr(at + 1, end - at - 1));
        at = end + 1;
        skipBlanks();
        if (at == inner.size())
            return items;
        if (inner[at] != ',') {
            why = "conditions must be separated by commas";
            return std::nullopt;
        }
        ++at;
    }
}

// Empty when the payload suits the type, else what is wrong with it.
std::string payloadProblem(RuleType type, std::string_view payload)
{
    // Types that fall to the default have no format to check. The address family comes from the
    // payload rather than the type, so the three prefix types accept the same texts.
    switch (type) {
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::SrcIpCidr:
        return parseIpPrefix(payload) ? "" : quotedText(payload) + " is not an address prefix";
    case RuleType::SrcPort:
    case RuleType::DstPort:
    case RuleType::InPort:
        return parsePortList(payload) ? "" : quotedText(payload) + " is not a port, range or list";
    case RuleType::Network:
        return parseNetwork(payload) ? "" : quotedText(payload) + " is not tcp or udp";
    case RuleType::DomainRegex: {
        const std::string problem = regexProblem(payload);
        return problem.empty() ? "" : "regular expression " + quotedText(payload) + ": " + problem;
    }
    default:
        return "";
    }
}

using Parsed = Result<RuleCondition>;

Parsed failure(std::string why)
{
    return Parsed::failure(std::move(why));
}

// Declared early because parseNode and parseChildren call each other.
Parsed parseNode(std::string_view text, bool withTarget, int depth);

Result<std::vector<RuleCondition>> parseChildren(const RuleLine& line, int depth)
{
    using R = Result<std::vector<RuleCondition>>;
    // The outermost logic rule has depth 1, so 16 levels pass and the 17th fails. The check comes
    // before any splitting, which bounds the recursion.
    if (depth > kMaxLogicDepth)
        return R::failure("logic rules nested too deeply");
    std::string why;
    const auto items = splitConditions(line.payload, why);
    if (!items)
        return R::failure(why);
    // Compares with the canonical spelling, so line.type must come from ruleTypeName, as parseNode
    // sets it; a lower-case "not" would slip past.
    if (line.type == "NOT" && items->size() != 1)
        return R::failure("NOT takes exactly one condition");
    std::vector<RuleCondition> children;
    for (const std::string_view item : *items) {
        // The depth is passed on unchanged, since parseNode adds one only when the condition is
        // itself a logic rule. One bad condition fails the whole rule.
        auto child = parseNode(item, false, depth);
        if (!child)
            return R::failure("condition " + quotedText(trim(item)) + ": " + child.error());
        const auto type = child->line.type;
        if (type == "MATCH" || type == "RULE-SET")
            return R::failure(std::string(type) + " cannot appear inside a logic rule");
        children.push_back(std::move(child.value()));
    }
    return children;
}

// The fields after the type of a plain rule: payload, target, params.
std::optional<std::string> splitPlain(std::string_view rest, bool withTarget, RuleLine& line)
{
    FieldCursor fields(rest);
    std::string_view payload;
    std::string_view target;
    // The target is read only when one is expected. Without one, the field after the payload
    // belongs to the params.
    const bool enough = fields.next(payload) && (!withTarget || fields.next(target));
    // An empty rest still yields one empty field from the cursor, so it is tested by itself to be
    // reported as too few fields rather than an empty one.
    if (rest.empty() || !enough)
        return "too few fields";
    if (payload.empty() || (withTarget && target.empty()))
        return "empty field";
    line.payload = payload;
    line.target = target;
    line.params = fields.remaining();
    return std::nullopt;
}

// MATCH: the target only; "FINAL,,target" carries an empty payload field.
std::optional<std::string> splitMatch(std::string_view rest, bool withTarget, RuleLine& line)
{
    auto fields = splitFields(rest);
    // For "FINAL,,DIRECT" the rest is ",DIRECT", split into "" and "DIRECT"; dropping the first
    // leaves the target in front. A single empty field stays, so fields[0] exists below.
    if (fields.size() >= 2 && fields[0].empty())
        fields.erase(fields.begin());
    // A MATCH without a target is accepted here so that parseChildren and parseRuleSetEntry can
    // refuse it with their own message.
    if (!withTarget)
        return std::nullopt;
    if (rest.empty())
        return "too few fields";
    if (fields[0].empty())
        return "empty field";
    line.target = fields[0];
    line.params.assign(fields.begin() + 1, fields.end());
    return std::nullopt;
}

// DOMAIN-REGEX: the expression may hold commas ("^ad{1,3}\."), so the target
// is the last field before any known parameter and the payload all before it.
std::optional<std::string> splitRegex(std::string_view rest, bool withTarget, RuleLine& line)
{
    // With "^ad{1,3}\.,DIRECT,no-resolve" the pieces are "^ad{1", "3}\.", "DIRECT" and
    // "no-resolve". The parameter comes off the end, then the target, and the two pieces left
    // become the payload "^ad{1,3}\.".
    auto pieces = splitRaw(rest);
    const size_t minimum = withTarget ? 2 : 1;
    std::vector<std::string_view> params;
    // Stops at the minimum so that payload and target are never taken for parameters: in
    // "x,no-resolve" with a target expected, "no-resolve" is the target. Inserting at the front
    // keeps the written order.
    while (pieces.size() > minimum && equalsIgnoreCase(trim(pieces.back()), kNoResolve)) {
        params.emplace(params.begin(), trim(pieces.back()));
        pieces.pop_back();
    }
    if (rest.empty() || pieces.size() < minimum)
        return "too few fields";
    if (withTarget) {
        line.target = trim(pieces.back());
        pieces.pop_back();
    }
    // The pieces are views into one text, so the span from the start of the first to the end of
    // the last brings back the commas between them. The size check above leaves at least one piece
    // here, even after the target is removed.
    const auto payloadEnd = pieces.back().data() + pieces.back().size();
    line.payload = trim(std::string_view(pieces.front().data(),
                                         static_cast<size_t>(payloadEnd - pieces.front().data())));
    line.params = std::move(params);
    if (line.payload.empty() || (withTarget && line.target.empty()))
        return "empty field";
    return std::nullopt;
}

// AND/OR/NOT: a parenthesised payload, then the target and params.
std::optional<std::string> splitLogic(std::string_view rest, bool withTarget, RuleLine& line)
{
    rest = trim(rest);
    if (rest.empty() || rest.front() != '(')
        return "conditions must be written as ((...),(...))";
    // The payload holds commas of its own, so its end is found by matching parentheses; only what
    // follows is split into fields.
    const size_t end = closingParen(rest, 0);
    if (end == std::string_view::npos)
        return "unbalanced parentheses";
    line.payload = rest.substr(0, end + 1);
    std::string_view after = trim(rest.substr(end + 1));
    if (!after.empty() && after.front() != ',')
        return "conditions must be written as ((...),(...))";
    // substr(1) drops the comma that joins the payload to the target. With nothing after the
    // payload there are no fields, which is valid only for a condition or rule-set entry.
    auto fields = after.empty() ? std::vector<std::string_view>{} : splitFields(after.substr(1));
    if (withTarget) {
        if (fields.empty())
            return "too few fields";
        if (fields[0].empty())
            return "empty field";
        line.target = fields[0];
        fields.erase(fields.begin());
    }
    line.params = std::move(fields);
    return std::nullopt;
}

// Parses a whole rule, or with withTarget false a condition or rule-set entry. depth counts the
// logic rules around this text, 0 at the top.
Parsed parseNode(std::string_view text, bool withTarget, int depth)
{
    text = trim(text);
    const size_t comma = text.find(',');
    const std::string_view typeName = trim(text.substr(0, comma));
    if (typeName.empty())
        return failure(withTarget ? "empty rule" : "empty entry");
    const auto type = ruleTypeFromName(typeName);
    if (!type) {
        const bool named =
            std::any_of(kUnsupportedTypes.begin(), kUnsupportedTypes.end(),
                        [&](std::string_view n) { return equalsIgnoreCase(n, typeName); });
        return failure(named ? "rule type " + quotedText(toUpper(typeName)) + " is not supported"
                             : "unknown rule type " + quotedText(typeName));
    }
    RuleCondition node;
    // Stores the table's spelling instead of the written one, so later code can compare types as
    // plain strings.
    node.line.type = ruleTypeName(*type);
    node.line.text = text;
    // A line with only a type leaves the rest empty, which the splitters report when they need
    // fields.
    const std::string_view rest = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    std::optional<std::string> problem;
    if (*type == RuleType::Match)
        problem = splitMatch(rest, withTarget, node.line);
    else if (isLogicRule(*type))
        problem = splitLogic(rest, withTarget, node.line);
    else if (*type == RuleType::DomainRegex)
        problem = splitRegex(rest, withTarget, node.line);
    else
        problem = splitPlain(rest, withTarget, node.line);
    if (problem)
        return failure(*problem);
    if (isLogicRule(*type)) {
        // The children are parsed even when the caller wants only the line, because this is what
        // checks each condition.
        auto children = parseChildren(node.line, depth + 1);
        if (!children)
            return failure(children.error());
        node.children = std::move(children.value());
    } else if (auto why = payloadProblem(*type, node.line.payload); !why.empty()) {
        return failure(why);
    }
    return node;
}

// Keeps the line and drops the condition tree; parseLogicRule builds it again from the payload
// when it is wanted.
Result<RuleLine> lineOf(std::string_view text, Parsed parsed)
{
    if (!parsed)
        return Result<RuleLine>::failure("rule " + quotedText(trim(text)) + ": " + parsed.error());
    return std::move(parsed.value().line);
}

} // namespace

std::optional<RuleType> ruleTypeFromName(std::string_view name)
{
    for (const auto& entry : kTypeNames) {
        if (equalsIgnoreCase(entry.name, name))
            return entry.type;
    }
    return std::nullopt;
}

std::string_view ruleTypeName(RuleType type)
{
    for (const auto& entry : kTypeNames) {
        if (entry.type == type)
            return entry.name;
    }
    return {};
}

// SRC-IP-CIDR is not included, as it looks at the source address.
bool isIpRule(RuleType type)
{
    return type == RuleType::GeoIp || type == RuleType::IpCidr || type == RuleType::IpCidr6;
}

bool isLogicRule(RuleType type)
{
    return type == RuleType::And || type == RuleType::Or || type == RuleType::Not;
}

bool hasParam(const RuleLine& rule, std::string_view param)
{
    return std::any_of(rule.params.begin(), rule.params.end(),
                       [param](std::string_view p) { return equalsIgnoreCase(p, param); });
}

Result<RuleLine> parseRuleLine(std::string_view text)
{
    return lineOf(text, parseNode(text, true, 0));
}

Result<RuleLine> parseRuleSetEntry(std::string_view text)
{
    text = trim(text);
    const std::string_view first = trim(text.substr(0, text.find(',')));
    // A known type name goes the normal way; only another first field that parses as a prefix is
    // taken as bare. Anything else reaches parseNode and gets its error message.
    const bool barePrefix = !first.empty() && !ruleTypeFromName(first) && parseIpPrefix(first);
    if (barePrefix) {
        // "10.0.0.0/8[,no-resolve]" counts as IP-CIDR; its fields are read in place.
        RuleLine line{ruleTypeName(RuleType::IpCidr), first, {}, {}, text};
        // The text is trimmed, so the first field is shorter than it only when a comma follows,
        // and find cannot return npos here.
        if (first.size() < text.size())
            line.params = splitFields(text.substr(text.find(',') + 1));
        return line;
    }
    auto parsed = parseNode(text, false, 0);
    if (parsed) {
        const std::string_view type = parsed->line.type;
        if (type == "MATCH" || type == "RULE-SET")
            parsed = failure(std::string(type) + " cannot appear inside a rule set");
    }
    return lineOf(text, std::move(parsed));
}

Result<RuleCondition> parseLogicRule(const RuleLine& line)
{
    // Starts at depth 1, the same level parseNode gives an outermost logic rule, so a line that
    // passed parseRuleLine is not refused here for its nesting.
    auto children = parseChildren(line, 1);
    if (!children)
        return Result<RuleCondition>::failure("rule " + quotedText(line.text) + ": " +
                                              children.error());
    return RuleCondition{line, std::move(children.value())};
}

} // namespace clash::config
