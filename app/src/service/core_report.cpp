#include "service/core_report.h"

#include "generated_bindings/native_library.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace {

// The end of the core's log is enough to find the lines of the last load.
constexpr qint64 kLogTailBytes = 64 * 1024;

QByteArray logTail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(qMax<qint64>(0, file.size() - kLogTailBytes));
    return file.readAll();
}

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

} // namespace

std::optional<CoreReport> CoreReport::fromJson(const QByteArray& json)
{
    const auto parsed = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return CoreReport{texts(parsed.value("errors", nlohmann::json())),
                      texts(parsed.value("warnings", nlohmann::json()))};
}

std::optional<QString> CoreReport::reasonFromLog(const QByteArray& log, const QString& profilePath)
{
    const QString profile = QStringLiteral("profile ") + profilePath;
    const QStringList lines = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const qsizetype at = line->indexOf(profile);
        if (at < 0)
            continue;
        const QString rest = line->mid(at + profile.size());
        for (const QLatin1String marker :
             {QLatin1String(" is invalid: "), QLatin1String(" rejected: ")}) {
            if (rest.startsWith(marker))
                return rest.mid(marker.size()).trimmed();
        }
    }
    return std::nullopt;
}

CoreReport CoreReport::last(NativeLibrary& core, const QString& clashDirectory,
                            const QString& profilePath)
{
    if (const std::optional<QByteArray> json = core.get_last_report()) {
        if (auto report = fromJson(*json))
            return *report;
    }
    CoreReport report;
    const QByteArray log = logTail(QDir(clashDirectory).filePath(QStringLiteral("clash.log")));
    if (const auto reason = reasonFromLog(log, profilePath))
        report.errors << *reason;
    return report;
}

QString firstOfMany(const QStringList& problems)
{
    if (problems.isEmpty())
        return {};
    if (problems.size() == 1)
        return problems.first();
    return QStringLiteral("%1（共 %2 个问题，详见日志）")
        .arg(problems.first())
        .arg(problems.size());
}
