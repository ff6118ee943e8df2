/*
 * Turns the core's JSON report into lists of errors and warnings and answers questions about them.
 * Reading is lenient: a report that is not an object gives nullopt, which last() turns into an
 * empty report, and members of the wrong shape give empty lists. leftOutNode works by matching the
 * wording of the warnings, so it depends on the core's exact phrases and quoting.
 */
#include "service/core_report.h"

#include "generated_bindings/native_library.h"
#include "translation/clash_translation.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace {

QStringList texts(const nlohmann::json& list)
{
    QStringList out;
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        if (item.is_string())
            out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

// A name as the core quotes it in its texts: cut after 80 bytes at a
// character boundary, "..." marking the cut.
QString quotedLikeTheCore(const QString& name)
{
    constexpr size_t kMaxShown = 80;
    const std::string text = name.toStdString();
    size_t shown = std::min(text.size(), kMaxShown);
    // Steps back over UTF-8 continuation bytes. For 30 characters of three bytes each (90 bytes),
    // bytes 80 and 79 are continuations, so the cut falls at 78, after 26 whole characters.
    while (shown < text.size() && shown > 0 &&
           (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
        --shown;
    return QString::fromStdString('"' + text.substr(0, shown) + (shown < text.size() ? "..." : "") +
                                  '"');
}

} // namespace

std::optional<CoreReport> CoreReport::fromJson(const QByteArray& json)
{
    const auto parsed = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return CoreReport{texts(parsed.value("errors", nlohmann::json())),
                      texts(parsed.value("warnings", nlohmann::json()))};
}

bool CoreReport::leftOutNode(const QString& name) const
{
    // The closing quote is part of the prefix, so asking about "a" does not match a warning about
    // "ab".
    const QString prefix = QStringLiteral("proxy ") + quotedLikeTheCore(name);
    for (const QString& warning : warnings) {
        if (warning.startsWith(prefix) && warning.contains(QLatin1String(" left out: ")) &&
            !warning.endsWith(QLatin1String("the name is already taken")))
            return true;
    }
    return false;
}

CoreReport CoreReport::last(NativeLibrary& core)
{
    return fromJson(core.get_last_report()).value_or(CoreReport{});
}

QString firstOfMany(const QStringList& problems)
{
    if (problems.isEmpty())
        return {};
    if (problems.size() == 1)
        return problems.first();
    return ClashTranslations::instance().translate(
        QStringLiteral("@first（共 @count 个问题，详见日志）"),
        {{QStringLiteral("first"), problems.first()},
         {QStringLiteral("count"), QString::number(problems.size())}});
}
