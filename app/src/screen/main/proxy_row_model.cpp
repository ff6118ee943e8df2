/*
 * Flattens the proxy groups into one vector of lines and lets a view read any run of a group's
 * nodes as a small model of its own. The row model stores just positions (group, first node,
 * count); names, selection and fold state are looked up in the group model or the callback at each
 * read. Group resets and column changes lay out all lines again, while a fold touches the card
 * lines of the matching group. A card line hands out its node model, first and count, which
 * ProxyNodeRange takes to forward rows and changes.
 */
#include "screen/main/proxy_row_model.h"

#include "screen/main/proxy_list_model.h"

#include <algorithm>

// The group model is kept by reference and must outlive this one. The last step lays out the
// groups already present, since no signal will announce them.
ProxyRowModel::ProxyRowModel(ProxyGroupModel& groups, ExpandedLookup expanded, QObject* parent)
    : QAbstractListModel(parent), m_groups(groups), m_expanded(std::move(expanded))
{
    connect(&m_groups, &QAbstractItemModel::modelReset, this, &ProxyRowModel::rebuild);
    connect(&m_groups, &QAbstractItemModel::dataChanged, this, &ProxyRowModel::groupsChanged);
    rebuild();
}

int ProxyRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ProxyRowModel::data(const QModelIndex& index, int role) const
{
    // The vector bound is checked as well as validity, so an index kept from before a fold yields
    // an empty value instead of reading past the end.
    if (!index.isValid() || size_t(index.row()) >= m_lines.size())
        return {};
    const Line& line = m_lines[size_t(index.row())];
    switch (role) {
    case HeaderRole:
        return line.isHeader();
    case NameRole:
        return groupName(line.group);
    case NowRole:
        return m_groups.data(m_groups.index(line.group), ProxyGroupModel::NowRole);
    case NodesRole:
        // Passed as a plain QObject pointer, the type ProxyNodeRange::setSource() accepts and
        // casts back.
        return QVariant::fromValue(static_cast<QObject*>(nodesOf(line.group)));
    // A header stores -1 as its mark; views get 0 instead, which with its count of 0 makes an
    // empty range.
    case FirstRole:
        return std::max(line.first, 0);
    case CountRole:
        return line.count;
    case ExpandedRole:
        return m_expanded(groupName(line.group));
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyRowModel::roleNames() const
{
    return {{HeaderRole, "header"},    {NameRole, "name"},   {NowRole, "now"},
            {NodesRole, "nodes"},      {FirstRole, "first"}, {CountRole, "count"},
            {ExpandedRole, "expanded"}};
}

void ProxyRowModel::setColumns(int columns)
{
    // At least one column is required: linesOf() advances by this number and would never finish
    // with 0.
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    rebuild();
    Q_EMIT columnsChanged();
}

// Element 0 is the header even for a folded or empty group. With 7 nodes and 3 columns the card
// lines are (0, 3), (3, 3) and (6, 1), the last one cut to what remains.
std::vector<ProxyRowModel::Line> ProxyRowModel::linesOf(int group) const
{
    std::vector<Line> lines{{group}};
    if (!m_expanded(groupName(group)))
        return lines;
    const ProxyNodeModel* nodes = nodesOf(group);
    const int total = nodes ? nodes->count() : 0;
    for (int first = 0; first < total; first += m_columns)
        lines.push_back({group, first, std::min(m_columns, total - first)});
    return lines;
}

void ProxyRowModel::rebuild()
{
    beginResetModel();
    m_lines.clear();
    for (int group = 0; group < m_groups.rowCount(); ++group) {
        const std::vector<Line> lines = linesOf(group);
        m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    }
    endResetModel();
}

void ProxyRowModel::groupsChanged(const QModelIndex& from, const QModelIndex& to)
{
    // Only a group's selection changes in place; its header shows it.
    for (int group = from.row(); group <= to.row(); ++group) {
        // headerLine() gives -1 for a group without lines, which makes an invalid index that is
        // skipped below.
        const QModelIndex header = index(headerLine(group));
        if (header.isValid())
            Q_EMIT dataChanged(header, header, {NowRole});
    }
}

// The callback must already report the new state, because linesOf() asks it. Old card lines are
// counted from m_lines, not computed, so the removal matches what the view holds. The header row
// stays in place, and the loop goes on after a match so that groups sharing a name are all
// updated.
void ProxyRowModel::expandedChanged(const QString& name)
{
    for (int group = 0; group < m_groups.rowCount(); ++group) {
        if (groupName(group) != name)
            continue;
        const int header = headerLine(group);
        int shown = 0;
        while (size_t(header + 1 + shown) < m_lines.size() &&
               m_lines[size_t(header + 1 + shown)].group == group)
            ++shown;
        const std::vector<Line> lines = linesOf(group);
        const auto at = m_lines.begin() + header + 1;
        if (shown > 0) {
            beginRemoveRows({}, header + 1, header + shown);
            m_lines.erase(at, at + shown);
            endRemoveRows();
        }
        if (lines.size() > 1) {
            // Element 0 of the new lines is the header already in the list, so it is skipped. With
            // the header at row 4 and three card lines, rows 5 to 7 are announced.
            beginInsertRows({}, header + 1, header + int(lines.size()) - 1);
            // The position is worked out again because the erase above invalidates the earlier
            // iterator.
            m_lines.insert(m_lines.begin() + header + 1, lines.begin() + 1, lines.end());
            endInsertRows();
        }
        Q_EMIT dataChanged(index(header), index(header), {ExpandedRole});
    }
}

int ProxyRowModel::headerLine(int group) const
{
    for (size_t line = 0; line < m_lines.size(); ++line)
        if (m_lines[line].group == group && m_lines[line].isHeader())
            return int(line);
    return -1;
}

QString ProxyRowModel::groupName(int group) const
{
    return m_groups.data(m_groups.index(group), ProxyGroupModel::NameRole).toString();
}

ProxyNodeModel* ProxyRowModel::nodesOf(int group) const
{
    return qobject_cast<ProxyNodeModel*>(
        m_groups.data(m_groups.index(group), ProxyGroupModel::NodesRole).value<QObject*>());
}

ProxyNodeRange::ProxyNodeRange(QObject* parent) : QAbstractListModel(parent) {}

int ProxyNodeRange::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_source)
        return 0;
    // The run is cut at the end of the source: with 10 nodes, first 9 and count 3 give one row. A
    // first beyond the end makes the difference negative, which becomes 0.
    return std::clamp(std::min(m_count, m_source->count() - m_first), 0, m_count);
}

QVariant ProxyNodeRange::data(const QModelIndex& index, int role) const
{
    // rowCount() is 0 without a source, so this also stops the read below when the node model has
    // been destroyed.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    return m_source->data(m_source->index(m_first + index.row()), role);
}

QHash<int, QByteArray> ProxyNodeRange::roleNames() const
{
    // Fixed, so that a view reads them right even before the source is set.
    return ProxyNodeModel::roles();
}

QObject* ProxyNodeRange::source() const
{
    return m_source;
}

// The assignment must run between the two reset calls, so that views drop their old rows before
// the mapping moves. Source, first and count share the one signal.
template <typename Change> void ProxyNodeRange::change(Change apply)
{
    beginResetModel();
    apply();
    endResetModel();
    Q_EMIT rangeChanged();
}

void ProxyNodeRange::setSource(QObject* source)
{
    auto* nodes = qobject_cast<ProxyNodeModel*>(source);
    if (nodes == m_source)
        return;
    change([&] {
        // The old source is let go first, or its changes would be mapped onto rows of the new one.
        disconnect(m_sourceChanges);
        m_source = nodes;
        if (nodes)
            m_sourceChanges = connect(nodes, &QAbstractItemModel::dataChanged, this,
                                      &ProxyNodeRange::sourceChanged);
    });
}

void ProxyNodeRange::setFirst(int first)
{
    if (first != m_first && first >= 0)
        change([&] { m_first = first; });
}

void ProxyNodeRange::setCount(int count)
{
    // A negative count would also break the clamp in rowCount(), whose upper bound must not lie
    // below 0.
    if (count != m_count && count >= 0)
        change([&] { m_count = count; });
}

void ProxyNodeRange::sourceChanged(const QModelIndex& from, const QModelIndex& to,
                                   const QList<int>& roles)
{
    // Source rows are shifted into the run and cut to it. For first 6 and count 3, a change of
    // rows 0 to 7 becomes 0 to 1; a change of rows 0 to 5 gives last = -1 and is dropped.
    const int first = std::max(from.row(), m_first) - m_first;
    const int last = std::min(to.row() - m_first, rowCount() - 1);
    if (first <= last)
        Q_EMIT dataChanged(index(first), index(last), roles);
}
