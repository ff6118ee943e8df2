// The subscription profile: prepared, checked by the core while the running
// profile stays, then applied; refused ones leave the running profile and
// say why. Also the automatic refresh and the rule lists' refresh.
#include "base/atomic_file.h"
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "base/worker_task.h"
#include "constant/constant.h"
#include "generated_bindings/native_library.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"
#include "service/config_converter.h"
#include "service/config_converter_yaml.h"
#include "service/core_controller.h"
#include "service/core_report.h"
#include "service/panel/user_service.h"
#include "service/refresh_schedule.h"
#include "service/subscription_cache_service.h"
#include "translation/clash_translation.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <filesystem>

using clash_service_detail::currentErrorText;
using Json = nlohmann::ordered_json;

namespace {

// Six seconds for the two toasts that carry a reason, so there is time to read it.
constexpr int kReasonToastMs = 6000;

} // namespace

// True means the core runs the downloaded or cached document. The steps are download, server
// headers, apply, then cache. An exception on the way is logged, shown as a toast and turned into
// false, so no exception from these steps reaches whoever awaits the task.
QCoro::Task<bool> ClashService::addProfileWithCache(QString url, SubscriptionCacheService* cache)
{
    // The service and the cache can both be destroyed while this coroutine is suspended. The
    // guarded pointers then read null, and they are tested before either object is used again
    // after a wait.
    QPointer<ClashService> self(this);
    QPointer<SubscriptionCacheService> guardedCache(cache);
    try {
        qCInfo(lcClash).noquote() << QStringLiteral("开始获取订阅配置: tovra");
        if (!cache)
            throw std::runtime_error("no subscription cache service");
        QCoro::Task<SubscriptionResult> download = cache->getSubscriptionConfig(url);
        const SubscriptionResult result = co_await download;
        if (!self)
            co_return false;
        // A result flagged as success but without content counts as a failure too, because the
        // content is dereferenced below. The reason may be empty, which leaves the toast with its
        // headline only.
        if (!result.isSuccess || !result.content) {
            const QString reason = result.error.value_or(QString());
            qCCritical(lcClash).noquote() << QStringLiteral("获取订阅配置失败: ") + reason;
            showToast(ClashTranslations::instance().translate(
                QStringLiteral("获取节点配置失败: @reason"), {{QStringLiteral("reason"), reason}}));
            co_return false;
        }
        // Taken before the document is checked, so the refresh period and the usage figures are
        // updated even if the profile is refused afterwards.
        takeServerHeaders(result);
        if (result.fromCache) {
            qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的订阅配置创建Profile: tovra");
            showToast(ClashTranslations::instance().translate(
                QStringLiteral("使用缓存配置，节点可能不是最新")));
        } else {
            qCInfo(lcClash).noquote() << QStringLiteral("使用最新的订阅配置创建Profile: tovra");
        }
        QCoro::Task<bool> applying = applySubscription(*result.content, url);
        const bool applied = co_await applying;
        // Only a fresh document that the core has applied is handed to the cache here. A refused
        // download is not, and a copy that came from the cache is not written back to it.
        if (applied && !result.fromCache && guardedCache) {
            QCoro::Task<void> keeping =
                guardedCache->_cacheSubscriptionContent(*result.content, url);
            co_await keeping;
        }
        co_return applied;
    } catch (...) {
        const QString error = currentErrorText();
        qCCritical(lcClash).noquote() << QStringLiteral("添加Profile异常") << error;
        if (self)
            showToast(QStringLiteral("Error: ") + error);
    }
    co_return false;
}

// The document is checked as the file it would become (staged beside the
// running one); only a profile the core accepts, with a node it can run,
// replaces "tovra.yaml".
QCoro::Task<bool> ClashService::applySubscription(QString content, QString url)
{
    // Tested after the waits that precede further use of members; the service may be gone when the
    // coroutine resumes.
    QPointer<ClashService> self(this);
    // The staged file is deleted when the check, the apply or the rename fails, and moved to its
    // final name when they succeed. The running profile's file is untouched until that move.
    const QString staged = clashFile(QString::fromLatin1(kStagedProfile));
    QCoro::Task<PreparedProfile> preparing = prepareProfile(content);
    PreparedProfile prepared;
    try {
        // Only YAML errors are answered here, and nothing has been written to disk yet. Other
        // exceptions, such as the one prepareProfile throws when the service has gone, pass on to
        // the handlers in addProfileWithCache and refreshRuleSets.
        prepared = co_await preparing;
    } catch (const ConfigYaml::Error& e) {
        if (self)
            self->tellRefused(
                QStringLiteral("订阅内容无效，继续使用上次的配置"),
                {QStringLiteral("内容不是 YAML 配置: ") + QString::fromUtf8(e.what())});
        co_return false;
    }
    if (!self)
        co_return false;
    qCInfo(lcClash).noquote() << QStringLiteral("已强制设置订阅配置的 mixed-port 为 7896");
    writeFile(staged, prepared.text.toUtf8());
    // The last argument demands a usable node: a document the core finds valid but in which no
    // node can run is still refused.
    const Verdict verdict = checkProfile(staged, prepared, true);
    if (!verdict.accepted) {
        QFile::remove(staged);
        qCCritical(lcClash).noquote() << QStringLiteral("配置文件验证失败");
        tellRefused(QStringLiteral("订阅内容无效，继续使用上次的配置"), verdict.problems);
        co_return false;
    }
    // Must be read before the apply, while m_proxies still describes the old profile.
    // restoreSelections puts these choices back into the new one.
    const Selections chosen = selectionsOf(m_proxies);
    QCoro::Task<bool> applying = applyProfileFile(staged);
    const bool applied = co_await applying;
    if (!self)
        co_return false;
    const QString target = clashFile(QString::fromLatin1(kProfileName) + QStringLiteral(".yaml"));
    std::error_code moved;
    // Moved only after the core has loaded the staged file, so a refused profile does not replace
    // the last good one. The error_code overload reports a failed move in `moved` instead of
    // throwing, which lets the cleanup below handle both failures.
    if (applied)
        std::filesystem::rename(staged.toStdString(), target.toStdString(), moved);
    if (!applied || moved) {
        QFile::remove(staged);
        co_return false;
    }
    // A later load by the library reads the profile where it now lies.
    clashFFI()->set_config(target);
    adoptProfile(QFileInfo(target).fileName());
    if (PreferenceStore* store = PreferenceStore::instance()) {
        QCoro::Task<bool> remembering = store->setString(QStringLiteral("profile_tovra"), url);
        co_await remembering;
    }
    // Still true although the service is gone: by now the core has loaded the profile and the file
    // is in place.
    if (!self)
        co_return true;
    qCInfo(lcClash).noquote() << QStringLiteral("配置文件创建并应用成功");
    // The text is kept as it was received, before port, rules and access settings were changed, so
    // that refreshRuleSets can send it through the whole preparation again with newer rule lists.
    m_appliedSubscription = std::pair(content, url);
    restoreSelections(chosen);
    tellSkipped(verdict.warnings);
    startReload();
    // Not awaited, so the result does not wait for rule lists to download. If one changed,
    // applySubscription runs again and starts another round with whatever is still stale; the
    // chain ends when nothing is stale or nothing changed.
    startRuleSetRefresh(prepared.staleProviders);
    co_return true;
}

// Port forced, rule sets expanded, access settings applied; throws
// ConfigYaml::Error for a text that is no YAML map.
QCoro::Task<ClashService::PreparedProfile> ClashService::prepareProfile(QString text)
{
    QPointer<ClashService> self(this);
    // Forced before the conversion, because this text is what gets used if the conversion returns
    // nothing.
    const QString forced = _forcePort7896(text);
    // Read before the first wait and captured by value below, so the worker has no need to touch
    // the service.
    const CoreAccess access = coreAccess();
    QCoro::Task<ConvertedProfile> conversion = convertProfile(forced, m_clashDirectory);
    ConvertedProfile converted = co_await conversion;
    // There is no meaningful empty result, so the task ends with an exception. It is not a
    // ConfigYaml::Error, hence applySubscription does not report it as a bad document.
    if (!self)
        throw std::runtime_error("the core service is gone");
    // An empty conversion means that the profile has no rule providers or that converting failed;
    // the unexpanded text is then used. Converted text gets the port forced once more.
    const QString rules = converted.text.isEmpty() ? forced : _forcePort7896(converted.text);
    QCoro::Task<PreparedProfile> securing = onWorker([rules, access] {
        ProfileDocument document = ProfileDocument::load(rules);
        document.secure(access);
        // The last member is the stale provider list. The worker does not know it, so it stays
        // empty until the conversion's list is moved in below.
        return PreparedProfile{
            document.text(), document.nodeNames(), document.hasProxyProviders(), {}};
    });
    PreparedProfile prepared = co_await securing;
    prepared.staleProviders = std::move(converted.staleProviders);
    co_return prepared;
}

// Two tests in turn: the core's own validation of the file, then, when needsNodes is set, whether
// a node is left to run. Reports are read right after the validation they belong to, before
// another core call.
ClashService::Verdict ClashService::checkProfile(const QString& path,
                                                 const PreparedProfile& prepared, bool needsNodes)
{
    NativeLibrary& core = *clashFFI();
    Verdict verdict;
    if (core.is_config_valid(path) != 0) {
        verdict.problems = CoreReport::last(core).errors;
        // A refusal carries at least one reason, so that tellRefused has something to log and
        // show.
        if (verdict.problems.isEmpty())
            verdict.problems << QStringLiteral("内核拒绝了该配置");
        return verdict;
    }
    const CoreReport report = CoreReport::last(core);
    verdict.warnings = report.warnings;
    // A node is runnable unless the core's report names it as left out. With nodes A and B and
    // only A left out, the result is true; with both left out, or no nodes listed at all, it is
    // false.
    const bool runnable =
        std::any_of(prepared.nodeNames.cbegin(), prepared.nodeNames.cend(),
                    [&](const QString& name) { return !report.leftOutNode(name); });
    // A profile with proxy providers passes even without a runnable node of its own, since its
    // nodes can come from those providers and are not in nodeNames.
    if (needsNodes && !runnable && !prepared.hasProxyProviders) {
        // The warnings follow the headline problem, so the log also tells why each node was left
        // out.
        verdict.problems << QStringLiteral("没有可以使用的节点") << verdict.warnings;
        return verdict;
    }
    verdict.accepted = true;
    return verdict;
}

// Through the control port; through the library when that port is another
// program's, nobody answers there, or it is too busy to take the request. False when the core
// refused it: the running profile stays then, and the user is told.
QCoro::Task<bool> ClashService::applyProfileFile(QString path)
{
    QPointer<ClashService> self(this);
    // Stays at its default when the control port is not the core's. That default has to count as
    // not taken, or the library branch below would be skipped.
    CoreController::Outcome outcome;
    if (usesControlPort()) {
        QCoro::Task<CoreController::Outcome> put = m_controller->putConfigs(path);
        outcome = co_await put;
        if (!self)
            co_return false;
        qDebug().noquote() << "config changed ret:" << outcome.status;
    } else if (!m_portNoticeShown) {
        m_portNoticeShown = true;
        showToast(ClashTranslations::instance().translate(
            QStringLiteral("内核控制端口 @port 已被其他程序占用，改为直接加载配置"),
            {{QStringLiteral("port"), QString::number(m_controllerPort)}}));
    }
    // Not taken differs from refused. If the core answered and refused, this branch is skipped,
    // and the same file is not tried a second time through the library. Status 0 means there was
    // no answer, so no busy warning is logged for it.
    if (outcome.notTaken()) {
        if (outcome.status != 0)
            qCWarning(lcClash).noquote() << "the control interface is busy (" + outcome.reason +
                                                "); the profile is loaded through the library";
        NativeLibrary& core = *clashFFI();
        // parse_options takes no path and loads whatever set_config named last, so the two must
        // stay in this order. It returns 0 on success.
        core.set_config(path);
        outcome.applied = core.parse_options() == 0;
        // value(0) yields an empty string when the report lists no error, where first() would need
        // a non-empty list.
        if (!outcome.applied)
            outcome.reason = CoreReport::last(core).errors.value(0);
    }
    if (!outcome.applied) {
        qCCritical(lcClash).noquote() << QStringLiteral("配置应用失败: ") + outcome.reason;
        tellRefused(QStringLiteral("配置未能应用，继续使用当前配置"), {outcome.reason});
    }
    co_return outcome.applied;
}

// Takes the bare file name, without its directory. Both writes are started but not awaited, so
// this returns before they are known to be stored.
void ClashService::adoptProfile(const QString& name)
{
    setCurrentYaml(name);
    if (PreferenceStore* store = PreferenceStore::instance()) {
        store->setString(QStringLiteral("yaml"), name);
        store->setInt(QStringLiteral("mixed-port"), m_preferredMixedPort);
    }
}

// Each problem gets its own log line under the untranslated headline, while the toast joins the
// translated headline with one condensed reason. Without problems the toast is the headline alone.
void ClashService::tellRefused(const QString& headline, const QStringList& problems)
{
    for (const QString& problem : problems)
        qCWarning(lcClash).noquote() << headline + QStringLiteral("：") + problem;
    const QString text = ClashTranslations::instance().translate(headline);
    showToast(problems.isEmpty() ? text
                                 : ClashTranslations::instance().translate(
                                       QStringLiteral("@headline：@reason"),
                                       {{QStringLiteral("headline"), text},
                                        {QStringLiteral("reason"), firstOfMany(problems)}}),
              kReasonToastMs);
}

void ClashService::tellSkipped(const QStringList& warnings)
{
    // Also protects first() below, which needs at least one element. With three warnings the log
    // gets three lines, and the toast says 3 and quotes the first.
    if (warnings.isEmpty())
        return;
    for (const QString& warning : warnings)
        qCWarning(lcClash).noquote() << QStringLiteral("配置中已跳过: ") + warning;
    showToast(ClashTranslations::instance().translate(
                  QStringLiteral("配置中有 @count 项无法使用，已跳过：@reason"),
                  {{QStringLiteral("count"), QString::number(warnings.size())},
                   {QStringLiteral("reason"), warnings.first()}}),
              kReasonToastMs);
}

// Gathers (group, node) pairs from a document shaped like {"proxies": {"G": {"type": "Selector",
// "now": "A"}}}, which gives ("G", "A"). A missing or malformed "proxies" gives an empty list, and
// restoreSelections then changes nothing.
ClashService::Selections ClashService::selectionsOf(const Json& document) const
{
    Selections chosen;
    const auto groups = document.find("proxies");
    if (groups == document.end() || !groups->is_object())
        return chosen;
    for (const auto& [name, entry] : groups->items()) {
        // is_object comes first because value() throws on anything else. The null default makes a
        // missing key compare unequal instead of throwing.
        if (entry.is_object() && entry.value("type", Json()) == "Selector" &&
            entry.value("now", Json()).is_string())
            chosen.append({QString::fromStdString(name),
                           QString::fromStdString(entry["now"].get<std::string>())});
    }
    return chosen;
}

// Each group keeps the node chosen in it where the group and the node still exist.
void ClashService::restoreSelections(const Selections& chosen)
{
    // Asked of the core again, because m_proxies is the document the choices were taken from
    // before the apply. With exceptions turned off, unreadable text parses to a discarded value,
    // which the next check rejects.
    const QByteArray text = clashFFI()->get_proxies();
    const Json now = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!now.is_object() || !now.contains("proxies") || !now["proxies"].is_object())
        return;
    const Json& groups = now["proxies"];
    for (const auto& [group, node] : chosen) {
        // Passes over groups that vanished, groups that are no longer selectors, and groups where
        // the wanted node is already current and no call is needed.
        const auto entry = groups.find(group.toStdString());
        if (entry == groups.end() || !entry->is_object() ||
            entry->value("type", Json()) != "Selector" ||
            entry->value("now", Json()) == node.toStdString())
            continue;
        const Json members = entry->value("all", Json::array());
        // The node must still be a member of the group. If A was chosen and the new group holds
        // only B and C, the core's own choice stands.
        if (std::find(members.begin(), members.end(), Json(node.toStdString())) == members.end())
            continue;
        if (clashFFI()->change_proxy(group, node) == 0)
            qCInfo(lcClash).noquote()
                << QStringLiteral("保持已选节点: ") + group + QStringLiteral(" -> ") + node;
    }
}

// A download says how often to come back (a cached copy says nothing, and
// the period stays), and what the account has used.
void ClashService::takeServerHeaders(const SubscriptionResult& result)
{
    if (!result.fromCache) {
        // Bounded before the conversion; the schedule bounds it further.
        const double hours =
            std::min(result.updateIntervalHours.value_or(kDefaultUpdateHours), 24.0 * 365);
        // Hours to milliseconds: 12 hours give 43,200,000. The upper bound of 8,760 hours gives
        // 31,536,000,000, which does not fit 32 bits but is well within qint64. Without a server
        // value, the default interval applies.
        m_subscriptionRefresh->setPeriod(qint64(hours * 3600'000));
    }
    // Usage is handled apart from the period, so a cached result that carries usage is reported as
    // well. The signal goes out even when no user service is registered.
    if (!result.usage)
        return;
    if (auto* users = ServiceRegistry::instance().find<UserService>())
        users->useServerUsage(*result.usage);
    Q_EMIT serverUsageReported(*result.usage);
}

QCoro::Task<void> ClashService::refreshSubscription()
{
    QPointer<ClashService> self(this);
    qCInfo(lcClash).noquote() << QStringLiteral("定时更新订阅");
    QCoro::Task<bool> reloading = reloadProxies();
    // The outcome is not looked at: the current node's name is updated whether or not the reload
    // succeeded, provided the service still exists.
    co_await reloading;
    if (self)
        co_await self->updateNowProxyName();
}

// Starts the refresh without waiting for it; an empty list starts nothing.
void ClashService::startRuleSetRefresh(QList<RuleProvider> providers)
{
    if (!providers.isEmpty())
        refreshRuleSets(std::move(providers));
}

// Stale rule lists are fetched after the profile runs; when one changed, the
// running subscription is rebuilt with it.
QCoro::Task<void> ClashService::refreshRuleSets(QList<RuleProvider> providers)
{
    QPointer<ClashService> self(this);
    try {
        QCoro::Task<bool> refreshing = RuleSetPayloads::refresh(m_clashDirectory, providers);
        const bool changed = co_await refreshing;
        // m_appliedSubscription is looked up after the downloads, so if another subscription was
        // applied meanwhile, that one is rebuilt and not the one that started this refresh.
        if (!self || !changed || !m_appliedSubscription)
            co_return;
        // A copy, because applySubscription assigns the member again while it runs.
        const auto [content, url] = *m_appliedSubscription;
        qCInfo(lcClash).noquote() << QStringLiteral("规则集已更新，重新应用订阅配置");
        QCoro::Task<bool> applying = applySubscription(content, url);
        if (co_await applying && self)
            Q_EMIT self->ruleSetsRefreshed();
    } catch (...) {
        // startRuleSetRefresh does not await this task, so an exception has no one to reach and
        // ends as a log line. The running profile stays.
        qCWarning(lcClash).noquote() << "rule list refresh failed:" << currentErrorText();
    }
}
