#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

class ProxyGroupModel;
class ProxyNodeModel;

// The proxy page as one list of lines: each group's header, then, while the
// group is unfolded, its cards `columns` to a line. A single view over it
// builds only the lines on screen, so a group of thousands of nodes opens
// at once. Lines follow the group model: a new selection or latency changes
// them in place, folding inserts or removes the group's card lines.
class ProxyRowModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)

public:
    enum Role {
        HeaderRole = Qt::UserRole + 1,
        NameRole,
        NowRole,
        NodesRole,
        FirstRole,
        CountRole,
        ExpandedRole,
    };
    using ExpandedLookup = std::function<bool(const QString& group)>;

    ProxyRowModel(ProxyGroupModel& groups, ExpandedLookup expanded, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int columns() const { return m_columns; }
    void setColumns(int columns);
    // The group was folded or unfolded.
    void expandedChanged(const QString& group);

Q_SIGNALS:
    void columnsChanged();

private:
    struct Line
    {
        int group = 0;
        int first = -1; // -1: the group's header
        int count = 0;
        bool isHeader() const { return first < 0; }
    };

    std::vector<Line> linesOf(int group) const;
    void rebuild();
    void groupsChanged(const QModelIndex& from, const QModelIndex& to);
    int headerLine(int group) const;
    QString groupName(int group) const;
    ProxyNodeModel* nodesOf(int group) const;

    ProxyGroupModel& m_groups;
    ExpandedLookup m_expanded;
    int m_columns = 1;
    std::vector<Line> m_lines;
};

// A run of rows of a node model: one line of cards. Rows and changes pass
// through, so a new latency or selection redraws its card in place.
class ProxyNodeRange : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY rangeChanged)
    Q_PROPERTY(int first READ first WRITE setFirst NOTIFY rangeChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY rangeChanged)

public:
    explicit ProxyNodeRange(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QObject* source() const;
    void setSource(QObject* source);
    int first() const { return m_first; }
    void setFirst(int first);
    int count() const { return m_count; }
    void setCount(int count);

Q_SIGNALS:
    void rangeChanged();

private:
    template <typename Change> void change(Change apply);
    void sourceChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles);

    QPointer<ProxyNodeModel> m_source;
    QMetaObject::Connection m_sourceChanges;
    int m_first = 0;
    int m_count = 0;
};
