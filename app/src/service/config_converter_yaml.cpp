#include "service/config_converter_yaml.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <yaml-cpp/yaml.h>

namespace ConfigYaml {

namespace {

using Json = nlohmann::ordered_json;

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

void emit(YAML::Emitter& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        out << YAML::BeginMap;
        for (const auto& [key, item] : value.items()) {
            out << YAML::Key;
            if (needsQuotes(key)) // a key "80" must read back as a text
                out << YAML::DoubleQuoted;
            out << key << YAML::Value;
            emit(out, item);
        }
        out << YAML::EndMap;
        break;
    case Json::value_t::array:
        out << YAML::BeginSeq;
        for (const Json& item : value)
            emit(out, item);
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

} // namespace

nlohmann::ordered_json parse(const QString& text)
{
    try {
        return toJson(YAML::Load(text.toStdString()));
    } catch (const YAML::Exception& e) {
        throw Error(std::string("not YAML: ") + e.what());
    }
}

QString write(const nlohmann::ordered_json& data)
{
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetOutputCharset(YAML::EmitNonAscii);
    emit(out, data);
    if (!out.good())
        throw Error(std::string("cannot write YAML: ") + out.GetLastError());
    return QString::fromStdString(out.c_str()) + QLatin1Char('\n');
}

} // namespace ConfigYaml
