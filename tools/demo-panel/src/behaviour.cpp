/*
 * Converts a JSON switch object into a Behaviour and back. parseBehaviour walks the keys of the
 * object and passes each one to readField, which chooses a reader by key and by kind of target and
 * writes straight into the result. Errors travel as text: an empty string means success, and the
 * first message stops the walk. Behaviour::toJson goes the other way with the same field names and
 * skips whatever still has its default, so a Behaviour nobody changed becomes an empty object.
 */
#include "behaviour.h"

#include <algorithm>
#include <array>

namespace corvel::demo {
namespace {

// Two minutes. readInt treats the limit as inclusive, so 120000 passes and 120001 is refused.
constexpr int kMaxDelayMs = 120'000;
constexpr std::array kDiscoveryKeys = {"cli_api", "inner_api", "url"};

bool isDiscoveryKey(const std::string& key)
{
    // std::string's operator== does the comparing, so this matches by text although the array
    // holds plain pointers.
    return std::ranges::find(kDiscoveryKeys, key) != kDiscoveryKeys.end();
}

bool isCandidateKind(const std::string& kind)
{
    return std::ranges::find(kCandidateKinds, kind) != std::end(kCandidateKinds);
}

const char* bodyName(BodyMode mode)
{
    // The switch has no default label, so a compiler can warn when a new BodyMode is added without
    // a name here.
    switch (mode) {
    case BodyMode::NonJson:
        return "non_json";
    case BodyMode::Empty:
        return "empty";
    case BodyMode::Custom:
        return "json";
    case BodyMode::Endless:
        return "endless";
    case BodyMode::Trickle:
        return "trickle";
    case BodyMode::Default:
        break;
    }
    return "default";
}

std::string readBody(const Json& value, Behaviour& out)
{
    if (!value.is_string())
        return "\"body\" must be one of default, non_json, empty, json, endless, trickle";
    const auto text = value.get<std::string>();
    // Searching through bodyName keeps one spelling for reading and writing. A new mode has to
    // join this list as well, or its name is refused.
    for (auto mode : {BodyMode::Default, BodyMode::NonJson, BodyMode::Empty, BodyMode::Custom,
                      BodyMode::Endless, BodyMode::Trickle}) {
        if (text == bodyName(mode)) {
            out.body = mode;
            return {};
        }
    }
    return "\"body\" must be one of default, non_json, empty, json, endless, trickle";
}

// Appends in list order and keeps duplicates. Entries ahead of a bad one are already in `out` when
// the error returns, so `out` is only usable after an empty result.
std::string readStringList(const Json& value, const char* field, bool (*valid)(const std::string&),
                           std::vector<std::string>& out)
{
    if (!value.is_array())
        return std::string("\"") + field + "\" must be a list of texts";
    for (const auto& item : value) {
        // The type test comes first because get<std::string>() throws on anything that is not a
        // text.
        if (!item.is_string() || !valid(item.get<std::string>()))
            return std::string("\"") + field + "\" holds an unknown entry: " + item.dump();
        out.push_back(item.get<std::string>());
    }
    return {};
}

std::string readForms(const Json& value, Behaviour& out)
{
    if (!value.is_object())
        return "\"forms\" must be an object of key -> \"list\" | \"text\"";
    for (const auto& [key, form] : value.items()) {
        if (!isDiscoveryKey(key))
            return "\"forms\" names an unknown key: " + key;
        // A form that is not a text compares unequal to both words and is refused here, so the get
        // below cannot throw.
        if (form != "list" && form != "text")
            return "\"forms\"." + key + " must be \"list\" or \"text\"";
        out.forms.emplace_back(key, form.get<std::string>());
    }
    return {};
}

std::string readDocument(const Json& value, Behaviour& out)
{
    const bool known =
        value.is_string() && std::ranges::find_if(kDocumentKinds, [&](const char* kind) {
                                 return value == kind;
                             }) != std::end(kDocumentKinds);
    if (!known)
        return "\"document\" must be one of not_profile, unsupported_nodes, extra_node";
    out.document = value.get<std::string>();
    return {};
}

std::string readHeaders(const Json& value, Behaviour& out)
{
    if (!value.is_object())
        return "\"headers\" must be an object of header name -> text or null";
    for (const auto& [name, text] : value.items()) {
        // Null and \"\" mean different things: null leaves the header out, while an empty text
        // replaces its value with nothing.
        if (text.is_null())
            out.headers.emplace_back(name, std::nullopt);
        else if (text.is_string())
            out.headers.emplace_back(name, text.get<std::string>());
        else
            return "\"headers\"." + name + " must be a text or null";
    }
    return {};
}

std::string readInt(const Json& value, const char* field, int low, int high, int& out)
{
    // The range is checked as long long, before narrowing to int. Narrowed first, a status of
    // 4294967396 would turn into 100 and pass.
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        return std::string("\"") + field + "\" must be an integer from " + std::to_string(low) +
               " to " + std::to_string(high);
    out = value.get<int>();
    return {};
}

// A known key on the wrong kind of target fails its condition and falls through to the last line,
// so \"forms\" on a target that is not a discovery host is reported as unknown.
std::string readField(const std::string& key, const Json& value, bool isHost, bool isDiscovery,
                      bool isSubscription, Behaviour& out)
{
    if (key == "document" && isSubscription)
        return readDocument(value, out);
    if (key == "headers" && isSubscription)
        return readHeaders(value, out);
    if (key == "delay_ms")
        return readInt(value, "delay_ms", 0, kMaxDelayMs, out.delayMs);
    // 0 lies outside the range, so the endpoint's own status is requested by leaving the field
    // out.
    if (key == "status")
        return readInt(value, "status", 100, 599, out.status);
    if (key == "body")
        return readBody(value, out);
    // Any JSON value is accepted. Whether it is needed depends on \"body\", which may come later,
    // so parseBehaviour checks the pair at the end.
    if (key == "json") {
        out.json = value;
        return {};
    }
    if (key == "message") {
        if (!value.is_string() && !value.is_null())
            return "\"message\" must be a text or null";
        // An explicit null leaves the optional set and holding a JSON null, unlike a missing
        // field; toJson keeps the two apart.
        out.message = value;
        return {};
    }
    if (key == "down" && isHost) {
        if (!value.is_boolean())
            return "\"down\" must be true or false";
        out.down = value.get<bool>();
        return {};
    }
    if (key == "moved" && isHost) {
        if (!value.is_boolean())
            return "\"moved\" must be true or false";
        out.moved = value.get<bool>();
        return {};
    }
    if (key == "forms" && isDiscovery)
        return readForms(value, out);
    if (key == "prepend" && isDiscovery)
        return readStringList(value, "prepend", isCandidateKind, out.prepend);
    if (key == "real" && isDiscovery) {
        if (!value.is_boolean())
            return "\"real\" must be true or false";
        out.real = value.get<bool>();
        return {};
    }
    if (key == "omit" && isDiscovery)
        return readStringList(value, "omit", isDiscoveryKey, out.omit);
    return "unknown field for this target: " + key;
}

} // namespace

std::string Behaviour::formOf(const std::string& key, const std::string& fallback) const
{
    // The first entry with the key wins, and the fallback covers keys the switch does not mention.
    for (const auto& [name, form] : forms) {
        if (name == key)
            return form;
    }
    return fallback;
}

bool Behaviour::omits(const std::string& key) const
{
    return std::ranges::find(omit, key) != omit.end();
}

Json Behaviour::toJson() const
{
    Json out = Json::object();
    if (delayMs)
        out["delay_ms"] = delayMs;
    if (status)
        out["status"] = status;
    if (body != BodyMode::Default)
        out["body"] = bodyName(body);
    // Written even when the value is null, because parseBehaviour refuses a \"json\" body without
    // this key. With another body mode a stored value is not written.
    if (body == BodyMode::Custom)
        out["json"] = json;
    if (message)
        out["message"] = *message;
    if (down)
        out["down"] = true;
    if (moved)
        out["moved"] = true;
    if (!forms.empty()) {
        out["forms"] = Json::object();
        for (const auto& [key, form] : forms)
            out["forms"][key] = form;
    }
    if (!prepend.empty())
        out["prepend"] = prepend;
    if (!omit.empty())
        out["omit"] = omit;
    if (!real)
        out["real"] = false;
    if (!document.empty())
        out["document"] = document;
    if (!headers.empty()) {
        out["headers"] = Json::object();
        // A header to be left out is written as null, the form readHeaders takes back.
        for (const auto& [name, text] : headers)
            out["headers"][name] = text ? Json(*text) : Json();
    }
    return out;
}

// When `error` is set, `value` may hold the fields read before the failure and should not be
// applied.
BehaviourParse parseBehaviour(const Json& object, bool isHost, bool isDiscovery,
                              bool isSubscription)
{
    BehaviourParse result;
    if (!object.is_object()) {
        result.error = "a switch must be a JSON object or null";
        return result;
    }
    for (const auto& [key, value] : object.items()) {
        result.error = readField(key, value, isHost, isDiscovery, isSubscription, result.value);
        if (!result.error.empty())
            return result;
    }
    // Runs after the loop so that the order of the two keys does not matter. The reverse case,
    // \"json\" without \"body\", is accepted.
    if (result.value.body == BodyMode::Custom && !object.contains("json"))
        result.error = "\"body\": \"json\" needs a \"json\" value";
    return result;
}

} // namespace corvel::demo
