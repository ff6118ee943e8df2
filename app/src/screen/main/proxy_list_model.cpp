/*
 * Serves the proxy page's groups and their nodes to QML as two nested list models. ProxyGroupModel
 * has one row per group and owns a ProxyNodeModel for each, which it hands out through NodesRole.
 * update() compares the incoming groups with the current ones and then either moves the selection
 * marks in place or rebuilds everything through reset(). Latencies are not stored here: a node row
 * asks the lookup function each time it is read, and delayChanged() only tells the views which
 * rows to read again. The index from node name to rows holds raw pointers to the node models, so
 * it must be rebuilt whenever they are replaced.
 */
#include "screen/main/proxy_list_model.h"

#include "screen/main/proxy_page_controller.h"

#include <QVariantMap>

namespace {

QString field(const QVariant& group, const char* key)
{
    // A missing key gives an empty string, not an error.
    return group.toMap().value(QString::fromLatin1(key)).toString();
}

QStringList nodesField(const QVariant& group)
{
    return group.toMap().value(QStringLiteral("all")).toStringList();
}

} // namespace

ProxyNodeModel::ProxyNodeModel(QStringList nodes, QString now, DelayLookup delayOf, QObject* parent)
    : QAbstractListModel(parent), m_nodes(std::move(nodes)), m_now(std::move(now)),
      m_delayOf(std::move(delayOf))
{}

int ProxyNodeModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: Qt asks with a valid parent for the children of a row, and there are none.
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant ProxyNodeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_nodes.size())
        return {};
    const QString& node = m_nodes.at(index.row());
    switch (role) {
    case NameRole:
        return node;
    case DelayRole:
        // Read live through the lookup, so the value must already be updated when delayChanged()
        // is emitted for the row.
        return m_delayOf(node);
    case DelayColorRole:
        return ProxyPageController::delayColor(m_delayOf(node));
    case DelayTextRole:
        return ProxyPageController::delayText(m_delayOf(node));
    case SelectedRole:
        return node == m_now;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyNodeModel::roleNames() const
{
    return roles();
}

QHash<int, QByteArray> ProxyNodeModel::roles()
{
    return {{NameRole, "nodeName"},
            {DelayRole, "delay"},
            {DelayColorRole, "delayColor"},
            {DelayTextRole, "delayText"},
            {SelectedRole, "selected"}};
}

// Moves the selection mark without a reset. With nodes A, B, C and a change from A to C, rows 0
// and 2 are redrawn and row 1 is left alone. A name that is not in the list simply leaves no row
// selected.
void ProxyNodeModel::setNow(const QString& now)
{
    if (now == m_now)
        return;
    // Copied because m_now is overwritten before the loop, which still needs the old name to find
    // the row losing its mark.
    const QString before = m_now;
    m_now = now;
    for (qsizetype row = 0; row < m_nodes.size(); ++row) {
        if (m_nodes[row] != before && m_nodes[row] != now)
            continue;
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed, {SelectedRole});
    }
}

void ProxyNodeModel::delayChanged(int row)
{
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {DelayRole, DelayColorRole, DelayTextRole});
}

ProxyGroupModel::ProxyGroupModel(ProxyNodeModel::DelayLookup delayOf, QObject* parent)
    : QAbstractListModel(parent), m_delayOf(std::move(delayOf))
{}

// Members go before the QObject base, so the unique_ptrs delete the node models first. Each one
// then leaves its parent's child list, and the base does not delete it a second time.
ProxyGroupModel::~ProxyGroupModel() = default;

int ProxyGroupModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_groups.size());
}

QVariant ProxyGroupModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_groups.size())
        return {};
    const Group& group = m_groups[size_t(index.row())];
    switch (role) {
    case NameRole:
        return group.name;
    case KeyRole:
        return group.key;
    case NowRole:
        return group.nodes->now();
    case NodesRole:
        // Stored as a plain QObject pointer, a type QML can read from a variant and use as a
        // model.
        return QVariant::fromValue(static_cast<QObject*>(group.nodes.get()));
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyGroupModel::roleNames() const
{
    return {{NameRole, "name"}, {KeyRole, "key"}, {NowRole, "now"}, {NodesRole, "nodes"}};
}

// True when keys, names and node lists match row by row, order included. The selected node is left
// out on purpose, as update() can change that in place. Two groups swapping places count as a new
// shape.
bool ProxyGroupModel::sameShape(const QVariantList& groups) const
{
    if (size_t(groups.size()) != m_groups.size())
        return false;
    for (size_t row = 0; row < m_groups.size(); ++row) {
        const QVariant& group = groups[qsizetype(row)];
        if (field(group, "key") != m_groups[row].key ||
            field(group, "name") != m_groups[row].name ||
            nodesField(group) != m_groups[row].nodes->nodes())
            return false;
    }
    return true;
}

void ProxyGroupModel::update(const QVariantList& groups)
{
    if (!sameShape(groups)) {
        reset(groups);
        return;
    }
    // Rows can be paired by position because sameShape() has just confirmed the order.
    for (size_t row = 0; row < m_groups.size(); ++row) {
        const QString now = field(groups[qsizetype(row)], "now");
        if (now == m_groups[row].nodes->now())
            continue;
        // The node model redraws its cards; the signal below is for views that show the selected
        // name in the group's own row.
        m_groups[row].nodes->setNow(now);
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed, {NowRole});
    }
}

void ProxyGroupModel::reset(const QVariantList& groups)
{
    beginResetModel();
    // The old node models stay alive until the views have let go of them.
    for (Group& group : m_groups)
        group.nodes.release()->deleteLater();
    m_groups.clear();
    for (const QVariant& group : groups) {
        auto nodes = std::make_unique<ProxyNodeModel>(nodesField(group), field(group, "now"),
                                                      m_delayOf, this);
        // Parented for QML's sake (it must not take ownership); owned here.
        m_groups.push_back({field(group, "name"), field(group, "key"), std::move(nodes)});
    }
    // Done before endResetModel(), so that views reacting to the reset never meet an index that
    // points to the old node models.
    indexNodes();
    endResetModel();
}

// Lists every row where a node appears. A node at row 0 of one group and row 3 of another gets two
// places, so one latency result redraws both cards without a search.
void ProxyGroupModel::indexNodes()
{
    m_places.clear();
    for (const Group& group : m_groups) {
        const QStringList& nodes = group.nodes->nodes();
        for (qsizetype row = 0; row < nodes.size(); ++row)
            m_places[nodes[row]].append({group.nodes.get(), int(row)});
    }
}

void ProxyGroupModel::delayChanged(const QString& node)
{
    const auto places = m_places.constFind(node);
    // A result may arrive for a node that no group shows; there is nothing to redraw then.
    if (places == m_places.cend())
        return;
    for (const Place& place : *places)
        place.model->delayChanged(place.row);
}

// Searches by the displayed name, not the key; the first match wins, and null means no such group.
ProxyNodeModel* ProxyGroupModel::nodesOf(const QString& groupName) const
{
    for (const Group& group : m_groups)
        if (group.name == groupName)
            return group.nodes.get();
    return nullptr;
}

// Returns a copy, so the caller's list stays valid if a later reset replaces the node models.
QStringList ProxyGroupModel::nodeNamesOf(const QString& groupName) const
{
    const ProxyNodeModel* nodes = nodesOf(groupName);
    return nodes ? nodes->nodes() : QStringList();
}
