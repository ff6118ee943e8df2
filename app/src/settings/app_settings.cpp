/*
 * Builds the settings by layering sources into one map of string lists: the defaults file, then
 * the user's file, then environment variables. Each insert replaces the earlier value of that key,
 * so the order of calls in load() is what sets the precedence. SettingChecks decides which keys
 * exist and whether a value passes. Problems go through report() and do not stop the loading.
 */
#include "settings/app_settings.h"

#include "settings/setting_checks.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcSettings, "corvel.app_settings")

QString AppSettings::packagedDefaultsPath()
{
    return QStringLiteral(":/qt/qml/Corvel/config/settings.json");
}

QString AppSettings::userFilePath()
{
    // Qt derives this folder from the application and organization names, so they must be set
    // before the first load. An empty result makes load() skip the user's layer.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/settings.json");
}

AppSettings::Sources AppSettings::standardSources()
{
    return {packagedDefaultsPath(), userFilePath(), QProcessEnvironment::systemEnvironment()};
}

AppSettings AppSettings::load(const Sources& sources)
{
    AppSettings settings;
    settings.applyFile(sources.defaultsPath, true);
    if (!sources.userPath.isEmpty())
        settings.applyFile(sources.userPath, false);
    settings.applyEnvironment(sources.environment);
    // Must come after the layers, since a fallback is only for keys still missing: with no
    // mixed_port anywhere, "7896" is stored. A key without a fallback is reported and later reads
    // as empty text.
    for (const SettingChecks::Key& key : SettingChecks::keys()) {
        if (settings.m_values.contains(QLatin1String(key.name)))
            continue;
        if (key.fallback)
            settings.m_values.insert(QLatin1String(key.name), {QLatin1String(key.fallback)});
        else
            settings.report(QStringLiteral("setting \"%1\" has no value").arg(key.name));
    }
    return settings;
}

// A file overrides the keys it has; a key whose value fails its check keeps
// the layer below, and the other keys still apply.
void AppSettings::applyFile(const QString& path, bool required)
{
    QFile file(path);
    if (!file.exists()) {
        if (required)
            report(QStringLiteral("settings file %1 is missing").arg(path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("settings file %1 cannot be read (%2); it is ignored")
                   .arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    // The last two arguments mean no callback and no exceptions: bad syntax gives a discarded
    // value, which is_object() refuses along with arrays and plain values.
    const auto doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!doc.is_object()) {
        report(QStringLiteral("settings file %1 is not a JSON object; it is ignored, "
                              "the other settings stay in force")
                   .arg(path));
        return;
    }
    for (const auto& [name, value] : doc.items()) {
        const QString key = QString::fromStdString(name);
        const SettingChecks::Key* known = SettingChecks::find(key);
        if (!known) {
            report(QStringLiteral("settings file %1: unknown key \"%2\" ignored").arg(path, key));
            continue;
        }
        QString error;
        if (const auto checked = SettingChecks::fromJson(known->kind, value, &error))
            m_values.insert(key, *checked);
        else
            report(QStringLiteral("settings file %1: \"%2\" %3; the previous value stays")
                       .arg(path, key, error));
    }
}

void AppSettings::applyEnvironment(const QProcessEnvironment& environment)
{
    for (const SettingChecks::Key& key : SettingChecks::keys()) {
        const QString variable = QLatin1String(key.environment);
        const QString value = environment.value(variable);
        // An unset variable and an empty one look the same here, so an empty one cannot clear the
        // value of a lower layer.
        if (value.isEmpty())
            continue;
        QString error;
        if (const auto checked = SettingChecks::fromText(key.kind, value, &error))
            m_values.insert(QLatin1String(key.name), *checked);
        else
            report(
                QStringLiteral("environment variable %1 %2; it is ignored").arg(variable, error));
    }
}

void AppSettings::report(const QString& problem)
{
    m_problems << problem;
    qCWarning(lcSettings).noquote() << problem;
}
