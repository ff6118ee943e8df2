// Profiles: the subscription profile, the cached profile at start-up, handing
// a profile to the running core, and the core's general settings.
#include "base/atomic_file.h"
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "base/worker_task.h"
#include "generated_bindings/native_library.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"
#include "service/config_converter_yaml.h"
#include "service/subscription_cache_service.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <stdexcept>

using clash_service_detail::currentErrorText;

namespace {

// Gives the whole file decoded as UTF-8. An unopenable file throws with its path and Qt's reason,
// while an empty file is no error and gives an empty string.
QString readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace

void ClashService::writeFile(const QString& path, const QByteArray& contents)
{
    const AtomicFile::Outcome outcome = AtomicFile::write(path, contents);
    // AtomicFile reports failure in its return value; the throw carries it to the catch blocks of
    // the calling coroutines.
    if (!outcome.ok)
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 outcome.error.toStdString());
}

void ClashService::showToast(const QString& text, int durationMs) const
{
    // Without a registered ToastService the message is dropped silently.
    if (auto* toasts = ServiceRegistry::instance().find<ToastService>())
        toasts->show(text, durationMs);
}

// Rewrites each "mixed-port: <digits>" to m_preferredMixedPort, or puts such a line in front when
// the key is absent. With a preferred port of 7900, "mixed-port:  7890" becomes "mixed-port:
// 7900", and a text starting "mode: rule" gets "mixed-port: 7900" as a new first line.
QString ClashService::_forcePort7896(const QString& text) const
{
    static const QRegularExpression pattern(QStringLiteral("mixed-port:\\s*\\d+"));
    const QString line = QStringLiteral("mixed-port: %1").arg(m_preferredMixedPort);
    QString result = text;
    result.replace(pattern, line);
    if (result.contains(QLatin1String("mixed-port:")))
        return result;
    return line + QLatin1Char('\n') + result;
}

// The last profile accepted for this account, prepared as it ran, is the
// best start; without one, the cached subscription document.
QCoro::Task<void> ClashService::_loadCachedConfigFile(SubscriptionCacheService* cache)
{
    // The service can be destroyed while the coroutine is suspended, so members are used after an
    // await only once this pointer has been tested.
    QPointer<ClashService> self(this);
    try {
        const QString accepted =
            clashFile(QString::fromLatin1(kProfileName) + QStringLiteral(".yaml"));
        std::optional<QString> content;
        if (QFile::exists(accepted))
            content = readTextFile(accepted);
        else if (cache)
            content = cache->getCachedConfigContent();
        if (!content || content->isEmpty()) {
            qCInfo(lcClash).noquote() << QStringLiteral("没有缓存的配置文件，使用默认配置");
            co_return;
        }
        const QString forced = _forcePort7896(*content);
        // Fetched before the worker starts: the lambda holds copies of the text and the access
        // data and touches no member of the service from the other thread.
        const CoreAccess access = coreAccess();
        QCoro::Task<QString> securing = onWorker([forced, access] {
            ProfileDocument document = ProfileDocument::load(forced);
            document.secure(access);
            return document.text();
        });
        const QString secured = co_await securing;
        if (!self)
            co_return;
        const QString path = clashFile(QString::fromLatin1(kDefaultProfile));
        // The file must be complete before set_config() names it and parse_options() has the core
        // parse it; a result of 0 means that the core took it.
        writeFile(path, secured.toUtf8());
        qCInfo(lcClash).noquote() << QStringLiteral("已强制设置缓存配置的 mixed-port 为 7896");
        clashFFI()->set_config(path);
        if (clashFFI()->parse_options() != 0)
            qCWarning(lcClash).noquote() << QStringLiteral("缓存配置文件解析失败，使用默认配置");
        else
            qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的配置文件初始化成功");
    } catch (...) {
        // Errors stop here, so the start-up sequence that awaits this goes on with whatever
        // configuration the core has.
        qCCritical(lcClash).noquote()
            << QStringLiteral("加载缓存配置文件失败: ") + currentErrorText();
    }
}

QCoro::Task<bool> ClashService::changeYaml(QString filePath)
{
    bool accepted = false;
    std::exception_ptr failure;
    try {
        if (QFile::exists(filePath)) {
            QCoro::Task<bool> change = _changeConfig(filePath);
            accepted = co_await change;
        }
    } catch (...) {
        // Kept rather than passed on at once, so that the reload below is also started after a
        // failure; a missing file and a refused profile reach it as well, with accepted still
        // false.
        failure = std::current_exception();
    }
    startReload();
    if (failure)
        std::rethrow_exception(failure);
    co_return accepted;
}

// reload() runs on its own; its failure ends up in the log, not in the caller.
void ClashService::startReload()
{
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with this temporary lambda at the end of the statement, before a
    // suspended reload resumes. QCoro tasks start at once and keep running when the returned Task
    // is dropped.
    [](QPointer<ClashService> self) -> QCoro::Task<void> {
        try {
            if (self) {
                QCoro::Task<void> reloading = self->reload();
                co_await reloading;
            }
        } catch (...) {
            qCWarning(lcClash).noquote() << "reload failed:" << currentErrorText();
        }
    }(QPointer<ClashService>(this));
}

// The form for callers that know only the profile's name: "work" stands for work.yaml as placed by
// clashFile(). What changeYaml() throws is logged and becomes false.
QCoro::Task<bool> ClashService::changeYamlByName(QString name)
{
    try {
        const QString file = clashFile(name + QStringLiteral(".yaml"));
        QCoro::Task<bool> change = changeYaml(file);
        const bool accepted = co_await change;
        co_return accepted;
    } catch (...) {
        qCCritical(lcClash).noquote() << "change yaml error" << currentErrorText();
    }
    co_return false;
}

// Takes a profile through preparing, checking and applying, and adopts it only at the end. A
// profile that cannot be parsed or fails the check is deleted and the user is told why; when the
// core does not apply it, this method returns false without deleting the file or adopting it.
QCoro::Task<bool> ClashService::_changeConfig(QString filePath)
{
    QPointer<ClashService> self(this);
    QCoro::Task<PreparedProfile> preparing = prepareProfile(readTextFile(filePath));
    std::optional<PreparedProfile> prepared;
    QString unreadable;
    try {
        prepared = co_await preparing;
    } catch (const ConfigYaml::Error& e) {
        // Only a YAML error marks the profile itself as bad. Other exceptions go up to the caller
        // and leave the file in place.
        unreadable = QString::fromUtf8(e.what());
    }
    if (!self)
        throw std::runtime_error("the core service is gone");
    if (!prepared) {
        QFile::remove(filePath);
        tellRefused(QStringLiteral("配置文件无效"), {unreadable});
        co_return false;
    }
    // The prepared text replaces the original before the check, because checkProfile() and
    // applyProfileFile() are both handed the path.
    writeFile(filePath, prepared->text.toUtf8());
    qCInfo(lcClash).noquote() << QStringLiteral("已强制设置配置文件的 mixed-port 为 7896");

    const Verdict verdict = checkProfile(filePath, *prepared, false);
    if (!verdict.accepted) {
        QFile::remove(filePath);
        tellRefused(QStringLiteral("配置文件无效"), verdict.problems);
        co_return false;
    }
    QCoro::Task<bool> applying = applyProfileFile(filePath);
    const bool applied = co_await applying;
    if (!self || !applied)
        co_return false;
    // Comes after the core has applied the file, so a refused profile does not displace the
    // current one.
    adoptProfile(QFileInfo(filePath).fileName());
    tellSkipped(verdict.warnings);
    startRuleSetRefresh(prepared->staleProviders);
    co_return true;
}

// The settings are read before the proxies because getSelectors() filters the groups by the mode
// in the settings. If they cannot be read, the exception ends the reload before the proxies are
// fetched.
QCoro::Task<void> ClashService::reload()
{
    getConfigs();
    getCurrentClashConfig();
    co_await getProxiesWithCache();
}

void ClashService::getConfigs()
{
    // Listeners see the list emptied first and then growing by one path per signal, not a single
    // finished update.
    m_yamlConfigs.clear();
    Q_EMIT yamlConfigsChanged();
    const QFileInfoList entries =
        QDir(m_clashDirectory)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        // The suffix is compared in lower case, so "Work.YAML" is listed too.
        if (!path.toLower().endsWith(QLatin1String(".yaml")) || m_yamlConfigs.contains(path))
            continue;
        m_yamlConfigs << path;
        Q_EMIT yamlConfigsChanged();
        qDebug().noquote() << "detected: " + path;
    }
}

void ClashService::getCurrentClashConfig()
{
    const QByteArray text = clashFFI()->get_configs();
    const auto json =
        nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!json.is_object())
        throw std::runtime_error("the core's settings are not a JSON object");
    setConfigEntity(ClashConfigEntity::fromJson(json));
}

// Sends a one-member object, for example {"mode":"global"}, and then reads the settings back
// whether or not the core accepted it, so the stored settings follow the core and not the request.
bool ClashService::changeConfigField(const QString& key, const nlohmann::ordered_json& value)
{
    nlohmann::ordered_json change = nlohmann::ordered_json::object();
    change[key.toStdString()] = value;
    const QByteArray text = QByteArray::fromStdString(change.dump());
    const bool applied = clashFFI()->change_config_field(text) == 0;
    getCurrentClashConfig();
    return applied;
}

bool ClashService::changeConfigFieldValue(const QString& key, const QVariant& value)
{
    try {
        nlohmann::ordered_json json;
        // The JSON type follows the variant's type: the integer 7890 is sent as 7890, but the
        // string "7890" as a quoted string. Types not listed go out as their string form.
        switch (value.typeId()) {
        case QMetaType::Bool:
            json = value.toBool();
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            json = value.toLongLong();
            break;
        case QMetaType::Double:
            json = value.toDouble();
            break;
        default:
            json = value.toString().toStdString();
        }
        return changeConfigField(key, json);
    } catch (...) {
        // Callers of this form get false both for a refusal by the core and for an exception,
        // which includes a failure to read the settings back.
        qCWarning(lcClash).noquote() << "changeConfigField failed:" << currentErrorText();
    }
    return false;
}
