// Profiles: the subscription profile, the cached profile at start-up, handing
// a profile to the running core, and the core's general settings.
#include "base/atomic_file.h"
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "generated_bindings/native_library.h"
#include "net/http_client.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"
#include "service/config_converter.h"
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

QString readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

PreferenceStore* preferences()
{
    return PreferenceStore::instance();
}

} // namespace

void ClashService::writeFile(const QString& path, const QByteArray& contents)
{
    const AtomicFile::Outcome outcome = AtomicFile::write(path, contents);
    if (!outcome.ok)
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 outcome.error.toStdString());
}

void ClashService::showToast(const QString& text) const
{
    if (auto* toasts = ServiceRegistry::instance().find<ToastService>())
        toasts->show(text);
}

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

QCoro::Task<bool> ClashService::addProfileWithCache(QString url, SubscriptionCacheService* cache)
{
    QPointer<ClashService> self(this);
    try {
        const QString target =
            clashFile(QString::fromLatin1(kProfileName) + QStringLiteral(".yaml"));
        qCInfo(lcClash).noquote() << QStringLiteral("开始获取订阅配置: tovra");
        if (!cache)
            throw std::runtime_error("no subscription cache service");
        QCoro::Task<SubscriptionResult> download = cache->getSubscriptionConfig(url);
        const SubscriptionResult result = co_await download;
        if (!self)
            co_return false;
        if (!result.isSuccess || !result.content) {
            const QString reason = result.error.value_or(QString());
            qCCritical(lcClash).noquote() << QStringLiteral("获取订阅配置失败: ") + reason;
            showToast(ClashTranslations::instance().translate(
                QStringLiteral("获取节点配置失败: @reason"), {{QStringLiteral("reason"), reason}}));
            co_return false;
        }
        writeFile(target, _forcePort7896(*result.content).toUtf8());
        qCInfo(lcClash).noquote() << QStringLiteral("已强制设置订阅配置的 mixed-port 为 7896");
        if (result.fromCache) {
            qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的订阅配置创建Profile: tovra");
            showToast(ClashTranslations::instance().translate(
                QStringLiteral("使用缓存配置，节点可能不是最新")));
        } else {
            qCInfo(lcClash).noquote() << QStringLiteral("使用最新的订阅配置创建Profile: tovra");
        }
        if (QFile::exists(target)) {
            QCoro::Task<bool> change = changeYaml(target);
            const bool applied = co_await change;
            if (applied) {
                if (PreferenceStore* store = preferences())
                    co_await store->setString(QStringLiteral("profile_tovra"), url);
                qCInfo(lcClash).noquote() << QStringLiteral("配置文件创建并应用成功");
                co_return true;
            }
        }
        qCCritical(lcClash).noquote() << QStringLiteral("配置文件验证失败");
        co_return false;
    } catch (...) {
        const QString error = currentErrorText();
        qCCritical(lcClash).noquote() << QStringLiteral("添加Profile异常") << error;
        if (self)
            showToast(QStringLiteral("Error: ") + error);
    }
    co_return false;
}

QCoro::Task<void> ClashService::_loadCachedConfigFile(SubscriptionCacheService* cache)
{
    try {
        const std::optional<QString> content =
            cache ? cache->getCachedConfigContent() : std::nullopt;
        if (!content || content->isEmpty()) {
            qCInfo(lcClash).noquote() << QStringLiteral("没有缓存的配置文件，使用默认配置");
            co_return;
        }
        const QString path = clashFile(QString::fromLatin1(kDefaultProfile));
        writeFile(path, _forcePort7896(*content).toUtf8());
        qCInfo(lcClash).noquote() << QStringLiteral("已强制设置缓存配置的 mixed-port 为 7896");
        clashFFI()->set_config(path);
        if (clashFFI()->parse_options() != 0)
            qCWarning(lcClash).noquote() << QStringLiteral("缓存配置文件解析失败，使用默认配置");
        else
            qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的配置文件初始化成功");
    } catch (...) {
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

QCoro::Task<bool> ClashService::_changeConfig(QString filePath)
{
    QPointer<ClashService> self(this);
    const QString original = readTextFile(filePath);
    QString converted;
    try {
        QCoro::Task<QString> conversion = convertConfig(original, m_clashDirectory);
        converted = co_await conversion;
    } catch (...) {
        qDebug().noquote() << currentErrorText();
    }
    if (!self)
        throw std::runtime_error("the core service is gone");
    if (!converted.isEmpty())
        writeFile(filePath, converted.toUtf8());
    writeFile(filePath, _forcePort7896(readTextFile(filePath)).toUtf8());
    qCInfo(lcClash).noquote() << QStringLiteral("已强制设置配置文件的 mixed-port 为 7896");

    if (clashFFI()->is_config_valid(filePath) != 0) {
        QFile::remove(filePath);
        co_return false;
    }

    nlohmann::ordered_json body = {{"path", filePath.toStdString()}};
    HttpRequestOptions request;
    request.query = {{QStringLiteral("force"), QStringLiteral("false")}};
    QCoro::Task<HttpResponse> put =
        m_controller->putJson(QStringLiteral("/configs"), body, request);
    const HttpResponse response = co_await put;
    if (!self)
        throw std::runtime_error("the core service is gone");
    qDebug().noquote() << "config changed ret:" << response.statusCode;

    const QString name = QFileInfo(filePath).fileName();
    setCurrentYaml(name);
    if (PreferenceStore* store = preferences()) {
        store->setString(QStringLiteral("yaml"), name);
        store->setInt(QStringLiteral("mixed-port"), m_preferredMixedPort);
    }
    co_return response.statusCode == 204;
}

QCoro::Task<void> ClashService::reload()
{
    getConfigs();
    getCurrentClashConfig();
    co_await getProxiesWithCache();
}

void ClashService::getConfigs()
{
    m_yamlConfigs.clear();
    Q_EMIT yamlConfigsChanged();
    const QFileInfoList entries =
        QDir(m_clashDirectory)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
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
        qCWarning(lcClash).noquote() << "changeConfigField failed:" << currentErrorText();
    }
    return false;
}
