#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

// The node cards of one group panel. Rows change in place: a new latency
// redraws its node's card, a new selection the two cards concerned, so the
// list never rebuilds (and never loses its scroll position or focus) while a
// latency run fills in.
class ProxyNodeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        DelayRole,
        DelayColorRole,
        DelayTextRole,
        SelectedRole,
    };
    // A node's last latency: 0 untested, -1 failed.
    using DelayLookup = std::function<int(const QString& node)>;

    ProxyNodeModel(QStringList nodes, QString now, DelayLookup delayOf, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    static QHash<int, QByteArray> roles();

    int count() const { return int(m_nodes.size()); }
    const QStringList& nodes() const { return m_nodes; }
    const QString& now() const { return m_now; }

    void setNow(const QString& now);
    void delayChanged(int row);

private:
    QStringList m_nodes;
    QString m_now;
    DelayLookup m_delayOf;
};

// The group panels of the proxy page, one row per group in the order the
// page shows them. An update with the same groups and node lists changes
// rows in place; anything else resets the list.
class ProxyGroupModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { NameRole = Qt::UserRole + 1, KeyRole, NowRole, NodesRole };

    explicit ProxyGroupModel(ProxyNodeModel::DelayLookup delayOf, QObject* parent = nullptr);
    ~ProxyGroupModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Groups as ProxyPageController::buildGroups makes them.
    void update(const QVariantList& groups);
    // Redraws the node wherever it appears (a node may be in several groups).
    void delayChanged(const QString& node);

    ProxyNodeModel* nodesOf(const QString& groupName) const;
    QStringList nodeNamesOf(const QString& groupName) const;

private:
    struct Group
    {
        QString name;
        QString key;
        std::unique_ptr<ProxyNodeModel> nodes;
    };
    struct Place
    {
        ProxyNodeModel* model;
        int row;
    };

    bool sameShape(const QVariantList& groups) const;
    void reset(const QVariantList& groups);
    void indexNodes();

    ProxyNodeModel::DelayLookup m_delayOf;
    std::vector<Group> m_groups;
    QHash<QString, QList<Place>> m_places;
};
