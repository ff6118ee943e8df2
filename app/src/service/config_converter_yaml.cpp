#include "service/config_converter_yaml.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <vector>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace ConfigYaml {

namespace {

using Json = nlohmann::ordered_json;

// Adds up what the document would be with every alias written out, from the
// parser's events, so nothing is expanded to find out. Sizes saturate just
// past the limit and parsing stops there.
class ExpandedSize : public YAML::EventHandler
{
public:
    struct TooLarge
    {};

    explicit ExpandedSize(std::size_t limit) : m_limit(limit) {}

    std::size_t total() const { return m_total; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  const std::string&) override
    {
        leaf(anchor);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override
    {
        const auto known = m_anchors.find(anchor);
        add(known == m_anchors.end() ? 1 : known->second);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        m_open.push_back({anchor, 1});
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override
    {
        m_open.push_back({anchor, 1});
    }
    void OnMapEnd() override { close(); }

private:
    struct Open
    {
        YAML::anchor_t anchor;
        std::size_t size;
    };

    void leaf(YAML::anchor_t anchor)
    {
        remember(anchor, 1);
        add(1);
    }
    void close()
    {
        const Open done = m_open.back();
        m_open.pop_back();
        remember(done.anchor, done.size);
        add(done.size);
    }
    void remember(YAML::anchor_t anchor, std::size_t size)
    {
        if (anchor != YAML::NullAnchor)
            m_anchors[anchor] = size;
    }
    void add(std::size_t size)
    {
        std::size_t& target = m_open.empty() ? m_total : m_open.back().size;
        target = std::min(target + std::min(size, m_limit + 1), m_limit + 1);
        if (target > m_limit)
            throw TooLarge{};
    }

    std::size_t m_limit;
    std::size_t m_total = 0;
    std::vector<Open> m_open;
    std::unordered_map<YAML::anchor_t, std::size_t> m_anchors;
};

// What a plain scalar reads as under YAML 1.2's core schema.
Json typedScalar(const std::string& text)
{
    static const QRegularExpression nullForm(QStringLiteral("^(|~|null|Null|NULL)$"));
    static const QRegularExpression trueForm(QStringLiteral("^(true|True|TRUE)$"));
    static const QRegularExpression falseForm(QStringLiteral("^(false|False|FALSE)$"));
    static const QRegularExpression intForm(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression floatForm(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    const QString value = QString::fromStdString(text);
    if (nullForm.match(value).hasMatch())
        return nullptr;
    if (trueForm.match(value).hasMatch())
        return true;
    if (falseForm.match(value).hasMatch())
        return false;
    if (intForm.match(value).hasMatch()) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (ok)
            return number;
    }
    // A number past the range of a double stays text: as infinity it would
    // be written back as null.
    if (floatForm.match(value).hasMatch())
        if (const double number = value.toDouble(); std::isfinite(number))
            return number;
    return text;
}

bool isPlain(const YAML::Node& node)
{
    return node.Tag() == "?";
}

// Real profiles nest a few levels; an alias used inside its own anchor
// makes a loop that would otherwise recurse until the stack runs out.
constexpr int kMaxDepth = 64;

Json toJson(const YAML::Node& node, int depth = 0)
{
    if (depth > kMaxDepth)
        throw Error("the document nests too deep (an alias inside its own anchor?)");
    switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        return nullptr;
    case YAML::NodeType::Scalar:
        return isPlain(node) ? typedScalar(node.Scalar()) : Json(node.Scalar());
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const YAML::Node& item : node)
            list.push_back(toJson(item, depth + 1));
        return list;
    }
    case YAML::NodeType::Map: {
        Json map = Json::object();
        for (const auto& entry : node) {
            const YAML::Node& key = entry.first;
            if (!key.IsScalar() || (isPlain(key) && !typedScalar(key.Scalar()).is_string()))
                throw Error("a map key is not a text");
            map[key.Scalar()] = toJson(entry.second, depth + 1);
        }
        return map;
    }
    }
    return nullptr;
}

// Texts that a reader would take for another type (including YAML 1.1's
// yes/no/on/off) are written in quotes, and so is text with control
// characters, which a plain scalar would lose (a trailing carriage return
// reads back as a line end).
bool needsQuotes(const std::string& text)
{
    static const QRegularExpression oldBool(QStringLiteral("^(y|n|yes|no|on|off)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    return control || !typedScalar(text).is_string() ||
           oldBool.match(QString::fromStdString(text)).hasMatch();
}

// YAML reads an implicit key of at most 1,024 characters; a long key, which
// escaping may lengthen fourfold, is written in the explicit "? key" form.
void beginKey(YAML::Emitter& out, const std::string& key)
{
    if (key.size() > 256)
        out << YAML::LongKey;
    out << YAML::Key;
}

// A scalar as it was written: plain stays plain (same text), quoted stays a
// quoted text, an explicit tag is kept; one made by the client is quoted
// when it would otherwise read as something other than text.
void emitScalar(YAML::Emitter& out, const YAML::Node& node)
{
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    if (tag == "!" || (tag.empty() && needsQuotes(text)))
        out << YAML::DoubleQuoted;
    else if (!tag.empty() && tag != "?")
        out << YAML::VerbatimTag(tag);
    out << text;
}

void emitNode(YAML::Emitter& out, const YAML::Node& node, int depth = 0)
{
    if (depth > kMaxDepth)
        throw Error("the document nests too deep (an alias inside its own anchor?)");
    switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        out << YAML::Null;
        break;
    case YAML::NodeType::Scalar:
        emitScalar(out, node);
        break;
    case YAML::NodeType::Sequence:
        out << YAML::BeginSeq;
        for (const YAML::Node& item : node)
            emitNode(out, item, depth + 1);
        out << YAML::EndSeq;
        break;
    case YAML::NodeType::Map:
        out << YAML::BeginMap;
        for (const auto& entry : node) {
            if (!entry.first.IsScalar())
                throw Error("a map key is not a scalar");
            beginKey(out, entry.first.Scalar());
            emitScalar(out, entry.first);
            out << YAML::Value;
            emitNode(out, entry.second, depth + 1);
        }
        out << YAML::EndMap;
        break;
    }
}

void emitJson(YAML::Emitter& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        out << YAML::BeginMap;
        for (const auto& [key, item] : value.items()) {
            beginKey(out, key);
            if (needsQuotes(key)) // a key "80" must read back as a text
                out << YAML::DoubleQuoted;
            out << key << YAML::Value;
            emitJson(out, item);
        }
        out << YAML::EndMap;
        break;
    case Json::value_t::array:
        out << YAML::BeginSeq;
        for (const Json& item : value)
            emitJson(out, item);
        out << YAML::EndSeq;
        break;
    case Json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        if (needsQuotes(text))
            out << YAML::DoubleQuoted;
        out << text;
        break;
    }
    case Json::value_t::boolean:
        out << value.get<bool>();
        break;
    case Json::value_t::null:
    case Json::value_t::discarded:
        out << YAML::Null;
        break;
    default: // numbers keep the text JSON gives them, which reads back the same
        out << value.dump();
        break;
    }
}

QString finish(YAML::Emitter& out)
{
    if (!out.good())
        throw Error(std::string("cannot write YAML: ") + out.GetLastError());
    return QString::fromStdString(out.c_str()) + QLatin1Char('\n');
}

} // namespace

std::size_t expandedSize(const std::string& text, std::size_t limit)
{
    std::istringstream stream(text);
    ExpandedSize counter(limit);
    try {
        YAML::Parser parser(stream);
        parser.HandleNextDocument(counter);
    } catch (const ExpandedSize::TooLarge&) {
        return limit + 1;
    } catch (const YAML::Exception& e) {
        throw Error(std::string("not YAML: ") + e.what());
    }
    return counter.total();
}

YAML::Node load(const QString& text)
{
    const std::string bytes = text.toStdString();
    if (expandedSize(bytes) > kMaxExpandedNodes)
        throw Error("the document's aliases expand to more than " +
                    std::to_string(kMaxExpandedNodes) + " nodes; it is refused");
    try {
        return YAML::Load(bytes);
    } catch (const YAML::Exception& e) {
        throw Error(std::string("not YAML: ") + e.what());
    }
}

QString emit(const YAML::Node& root)
{
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetOutputCharset(YAML::EmitNonAscii);
    emitNode(out, root);
    return finish(out);
}

namespace {

void requireTextKeysWithin(const YAML::Node& node, int depth)
{
    if (depth > kMaxDepth)
        throw Error("the document nests too deep (an alias inside its own anchor?)");
    if (node.IsSequence()) {
        for (const YAML::Node& item : node)
            requireTextKeysWithin(item, depth + 1);
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            const YAML::Node& key = entry.first;
            if (!key.IsScalar() || (isPlain(key) && !typedScalar(key.Scalar()).is_string()))
                throw Error("a map key is not a text");
            requireTextKeysWithin(entry.second, depth + 1);
        }
    }
}

} // namespace

void requireTextKeys(const YAML::Node& node)
{
    requireTextKeysWithin(node, 0);
}

nlohmann::ordered_json parse(const QString& text)
{
    return toJson(load(text));
}

QString write(const nlohmann::ordered_json& data)
{
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetOutputCharset(YAML::EmitNonAscii);
    emitJson(out, data);
    return finish(out);
}

} // namespace ConfigYaml
