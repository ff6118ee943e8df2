/*
 * Turns the core service's proxy data into the panels of the proxy page and carries out the page's
 * actions. Service signals lead to rebuild(), which makes plain maps with buildGroups(), feeds
 * them to the group model and then emits groupsChanged. Latency results take a shorter path,
 * straight from the service to the affected cards. Choosing a node runs at once and blocks further
 * choices until two queued steps are done, while latency tests and reloads run as coroutines that
 * may outlive the page. Without a service the page stays empty and the actions do nothing.
 */
#include "screen/main/proxy_page_controller.h"

#include "base/service_registry.h"
#include "service/clash_service.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"
#include "ui/view_guard.h"

#include <QLoggingCategory>
#include <QTimer>
#include <exception>

Q_LOGGING_CATEGORY(lcProxyPage, "corvel.screen.proxy_page")

namespace {

// A missing or non-string value gives an empty string; the type is checked first because get()
// throws on a mismatch.
QString textOf(const nlohmann::ordered_json& entry, const char* key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString();
}

// Entries that are not strings are dropped, so positions count only the names kept: ["A", 5, "B"]
// gives A at 0 and B at 1. chooseNode() uses these same positions, since its list comes from the
// model built from this one.
QStringList namesOf(const nlohmann::ordered_json& entry)
{
    QStringList names;
    const auto it = entry.find("all");
    if (it == entry.end() || !it->is_array())
        return names;
    for (const auto& name : *it)
        if (name.is_string())
            names << QString::fromStdString(name.get<std::string>());
    return names;
}

} // namespace

// Members are built in the order the header declares them. The fold map comes before m_rows, whose
// callback reads it through isExpanded(), and m_service comes before m_model, whose callback reads
// latencies from it. Keep that order when adding members.
ProxyPageController::ProxyPageController(QObject* parent)
    : QObject(parent), m_service(ServiceRegistry::instance().find<ClashService>()),
      m_model([this](const QString& node) { return delayOf(node); }),
      m_rows(m_model, [this](const QString& group) { return isExpanded(group); })
{
    if (m_service) {
        // All three signals lead to the same full rebuild. That stays cheap for the views, because
        // the model changes rows in place when groups and node lists are the same.
        connect(m_service, &ClashService::proxiesChanged, this, &ProxyPageController::rebuild);
        connect(m_service, &ClashService::selectorsChanged, this, &ProxyPageController::rebuild);
        connect(m_service, &ClashService::configEntityChanged, this, &ProxyPageController::rebuild);
        // One card redraws per result, not every card per result.
        connect(m_service, &ClashService::proxyDelayChanged, &m_model,
                &ProxyGroupModel::delayChanged);
        connect(m_service, &ClashService::configEntityChanged, this,
                &ProxyPageController::coreRunningChanged);
    } else {
        qCWarning(lcProxyPage) << "no core service: the page shows no proxies";
    }
    // First fill, since the service may have had its data before this page existed.
    rebuild();
}

ProxyPageController::~ProxyPageController() = default;

// One panel per selector, in the selectors' order. With selectors A and B and a document that only
// describes A as {"now": "X", "all": ["X", "Y"]}, A gets nodes X and Y with X selected, and B gets
// an empty panel titled "B".
QVariantList ProxyPageController::buildGroups(const nlohmann::ordered_json& proxies,
                                              const QStringList& selectors)
{
    // A static empty object, so the references below have something lasting to bind to when data
    // is absent or of the wrong type.
    static const nlohmann::ordered_json kNone = nlohmann::ordered_json::object();
    const auto mapIt = proxies.is_object() ? proxies.find("proxies") : proxies.end();
    const nlohmann::ordered_json& maps =
        mapIt != proxies.end() && mapIt->is_object() ? *mapIt : kNone;
    QVariantList groups;
    for (const QString& selector : selectors) {
        const auto it = maps.find(selector.toStdString());
        const nlohmann::ordered_json& entry = it != maps.end() && it->is_object() ? *it : kNone;
        // A selector without an entry still gets its panel, headed by its key.
        const QString name = textOf(entry, "name");
        groups << QVariantMap{{QStringLiteral("name"), name.isEmpty() ? selector : name},
                              {QStringLiteral("key"), selector},
                              {QStringLiteral("now"), textOf(entry, "now")},
                              {QStringLiteral("all"), namesOf(entry)}};
    }
    return groups;
}

// The limits are inclusive and checked upwards: 100 is green, 101 light blue, 1000 blue, 1001
// orange. The negative and zero cases must come first, or failed and untested nodes would pass the
// green check.
QColor ProxyPageController::delayColor(int delayMs)
{
    if (delayMs < 0)
        return QColor(0xF4, 0x43, 0x36); // red: failed
    if (delayMs == 0)
        return QColor(0x9E, 0x9E, 0x9E); // grey: not tested
    if (delayMs <= 100)
        return QColor(0x4C, 0xAF, 0x50); // green
    if (delayMs <= 500)
        return QColor(0x03, 0xA9, 0xF4); // light blue
    if (delayMs <= 1000)
        return QColor(0x21, 0x96, 0xF3); // blue
    return QColor(0xFF, 0x98, 0x00);     // orange
}

QString ProxyPageController::delayText(int delayMs)
{
    // An untested node shows no text; 120 becomes "120ms".
    return delayMs == 0 ? QString() : QString::number(delayMs) + QStringLiteral("ms");
}

bool ProxyPageController::isEmpty() const
{
    // Asks the service, not m_groups, because a selector without data still has a panel there. QML
    // reads this again on groupsChanged.
    return !m_service || !m_service->hasProxies();
}

bool ProxyPageController::isCoreRunning() const
{
    return m_service && m_service->configEntity().has_value();
}

QString ProxyPageController::coreStatusText() const
{
    return translated(isCoreRunning() ? QStringLiteral("The proxy core is running")
                                      : QStringLiteral("The proxy core is not running"));
}

int ProxyPageController::delayOf(const QString& node) const
{
    // Zero is the mark for "not tested", which also fits when there is no service to ask.
    return m_service ? m_service->delayOf(node) : 0;
}

bool ProxyPageController::isExpanded(const QString& group) const
{
    // Only groups that were toggled have an entry, so a group seen for the first time is open.
    return !m_folded.value(group, false);
}

void ProxyPageController::toggleExpanded(const QString& group)
{
    guardedViewCall("fold a group", [&] {
        // Storing the present expanded state as the new folded state is the toggle: an open group
        // gives true and becomes folded, a folded one gives false and opens. It must come before
        // the two notifications, whose receivers read the new state.
        m_folded[group] = isExpanded(group);
        m_rows.expandedChanged(group);
        Q_EMIT expandedChanged(group);
    });
}

void ProxyPageController::rebuild()
{
    const QStringList selectors = m_service ? m_service->getSelectors() : QStringList();
    // Static because the reference below must stay valid through the function.
    static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
    const nlohmann::ordered_json& proxies = m_service ? m_service->proxies() : kEmpty;
    qCDebug(lcProxyPage).noquote() << "selectors: " + selectors.join(QStringLiteral(", "));
    m_groups = buildGroups(proxies, selectors);
    // The model is updated before groupsChanged goes out, so a listener finds the groups property
    // and the list model in agreement.
    m_model.update(m_groups);
    for (const QVariant& g : std::as_const(m_groups)) {
        const QVariantMap group = g.toMap();
        qCDebug(lcProxyPage).noquote()
            << "maps: " +
                   group.value(QStringLiteral("all")).toStringList().join(QStringLiteral(", "));
        qCDebug(lcProxyPage).noquote()
            << "proxy name: " + group.value(QStringLiteral("name")).toString();
        qCDebug(lcProxyPage).noquote()
            << "select name: " + group.value(QStringLiteral("now")).toString();
    }
    Q_EMIT groupsChanged();
}

bool ProxyPageController::chooseNode(const QString& group, int index)
{
    // Checked before anything else: a press during a running choice must not reach the core or
    // show a toast.
    if (m_choosing)
        return false;
    const QStringList nodes = m_model.nodeNamesOf(group);
    // The index comes from the view and is checked against the model's present list, so an unknown
    // group, which has no nodes, is refused here too.
    if (!m_service || index < 0 || index >= nodes.size())
        return false;
    return guardedViewCall(
        "choose a node", [&] { return switchNode(group, nodes.at(index)); }, false);
}

bool ProxyPageController::switchNode(const QString& group, const QString& node)
{
    // Set before the core is asked, so that a press arriving while the call runs is already
    // ignored.
    setChoosing(true);
    const bool switched = m_service->changeProxy(group, node);
    const QString key = switched ? QStringLiteral("switch to name success.")
                                 : QStringLiteral("switch to name failed.");
    // The node's name is filled into the translated sentence, for success and failure alike.
    showToast(ClashTranslations::instance().translate(key, {{QStringLiteral("name"), node}}));
    // Redraw with the core's marks, then refresh the connect page's node
    // name; presses count again once both are done.
    QTimer::singleShot(0, this, &ProxyPageController::rebuild);
    // The two zero timers fire in the order they were started, so the rebuild comes before this
    // step.
    QPointer<ClashService> service = m_service;
    // The timer's context already drops the step if the page is gone by then; this pointer covers
    // the page being destroyed while updateNowProxyName() runs.
    QPointer<ProxyPageController> self(this);
    QTimer::singleShot(0, this, [service, self] {
        if (service)
            service->updateNowProxyName();
        if (self)
            self->setChoosing(false);
    });
    return switched;
}

void ProxyPageController::setChoosing(bool choosing)
{
    // Emits only on a real change, so QML bindings are not evaluated again for nothing.
    if (m_choosing == choosing)
        return;
    m_choosing = choosing;
    Q_EMIT choosingChanged();
}

void ProxyPageController::testGroup(const QString& group)
{
    // The task catches its own failures; only starting it could throw.
    guardedViewCall("test latency", [&] { testLatency(group); });
}

// The group name is ignored: a reload asks the service for all proxies, whichever panel it was
// pressed in.
void ProxyPageController::reloadGroup(const QString&)
{
    guardedViewCall("reload nodes", [&] { reload(); });
}

void ProxyPageController::reloadAll()
{
    reload();
}

// Not a coroutine itself: the node names are collected here, before the test begins, so a rebuild
// during the run does not change which nodes are tested.
QCoro::Task<void> ProxyPageController::testLatency(QString group)
{
    return runTest(this, m_service, m_model.nodeNamesOf(group));
}

QCoro::Task<void> ProxyPageController::reload()
{
    return runReload(this, m_service);
}

// Static, with guarded pointers taken by value, because the page can close while the test is
// awaited. The coroutine keeps its own copies of the parameters, whereas a member coroutine would
// be left with a dangling this. The test goes on without the page, and only the toasts are
// skipped.
QCoro::Task<void> ProxyPageController::runTest(QPointer<ProxyPageController> self,
                                               QPointer<ClashService> service, QStringList nodes)
{
    if (!service)
        co_return;
    if (self)
        showToast(translated(QStringLiteral("开始延迟测试...")));
    try {
        co_await service->testAllProxies(nodes);
    } catch (const std::exception& e) {
        // The error stops here and the code goes on to the closing toast, which therefore marks
        // the end of the run and not its success.
        qCWarning(lcProxyPage) << "latency test failed:" << e.what();
    }
    // Only while the page is still shown.
    if (self)
        showToast(translated(QStringLiteral("延迟测试完成")));
}

// Built like runTest(), for the same lifetime reasons. It does not touch the models: new nodes
// appear when the service's signals trigger rebuild().
QCoro::Task<void> ProxyPageController::runReload(QPointer<ProxyPageController> self,
                                                 QPointer<ClashService> service)
{
    if (!service)
        co_return;
    if (self)
        showToast(translated(QStringLiteral("开始更新节点...")));
    try {
        co_await service->reloadProxies();
    } catch (const std::exception& e) {
        qCWarning(lcProxyPage) << "reload failed:" << e.what();
    }
    if (self)
        showToast(translated(QStringLiteral("节点更新完成")));
}
