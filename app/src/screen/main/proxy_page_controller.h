#pragma once

#include "screen/main/proxy_list_model.h"
#include "screen/main/proxy_row_model.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <nlohmann/json.hpp>

class ClashService;

// The proxy page's logic: which group panels to show and with what, node
// latencies as colours and texts, fold state, and the choose / test / reload
// actions with their toasts. Data comes from the core service in the
// registry; the panels and cards are list models that change in place.
class ProxyPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // One map per panel: name, key, now, all (node names in order).
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    // The same panels as a list model (roles name, key, now, nodes).
    Q_PROPERTY(QAbstractListModel* groupModel READ groupModel CONSTANT)
    // The page's lines: group headers and lines of cards (roles header,
    // name, now, nodes, first, count, expanded; property columns).
    Q_PROPERTY(QAbstractListModel* rowModel READ rowModel CONSTANT)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY groupsChanged)
    // A node choice is under way: further presses are ignored.
    Q_PROPERTY(bool choosing READ isChoosing NOTIFY choosingChanged)
    // For the empty state: whether the core answers (it has given its
    // settings), and that as a sentence.
    Q_PROPERTY(bool coreRunning READ isCoreRunning NOTIFY coreRunningChanged)
    Q_PROPERTY(QString coreStatusText READ coreStatusText NOTIFY coreRunningChanged)

public:
    explicit ProxyPageController(QObject* parent = nullptr);
    ~ProxyPageController() override;

    // The panels for a proxies document and the selectable group names.
    static QVariantList buildGroups(const nlohmann::ordered_json& proxies,
                                    const QStringList& selectors);
    Q_INVOKABLE static QColor delayColor(int delayMs);
    Q_INVOKABLE static QString delayText(int delayMs);

    QVariantList groups() const { return m_groups; }
    QAbstractListModel* groupModel() { return &m_model; }
    ProxyGroupModel& model() { return m_model; }
    QAbstractListModel* rowModel() { return &m_rows; }
    ProxyRowModel& rows() { return m_rows; }
    bool isEmpty() const;
    bool isChoosing() const { return m_choosing; }
    bool isCoreRunning() const;
    QString coreStatusText() const;
    Q_INVOKABLE int delayOf(const QString& node) const;

    Q_INVOKABLE bool isExpanded(const QString& group) const;
    Q_INVOKABLE void toggleExpanded(const QString& group);

    // A press on a node card's mark or text: the node at `index` of the
    // group's list. Answers whether the core switched; false also for a
    // press while an earlier choice is still being applied.
    Q_INVOKABLE bool chooseNode(const QString& group, int index);
    Q_INVOKABLE void testGroup(const QString& group);
    Q_INVOKABLE void reloadGroup(const QString& group);
    // The empty state's reload: the same as a group's, without a group.
    Q_INVOKABLE void reloadAll();
    QCoro::Task<void> testLatency(QString group);
    QCoro::Task<void> reload();

Q_SIGNALS:
    void groupsChanged();
    void expandedChanged(const QString& group);
    void choosingChanged();
    void coreRunningChanged();

private:
    void rebuild();
    bool switchNode(const QString& group, const QString& node);
    void setChoosing(bool choosing);
    static QCoro::Task<void> runTest(QPointer<ProxyPageController> self,
                                     QPointer<ClashService> service, QStringList nodes);
    static QCoro::Task<void> runReload(QPointer<ProxyPageController> self,
                                       QPointer<ClashService> service);

    QPointer<ClashService> m_service;
    QVariantList m_groups;
    ProxyGroupModel m_model;
    QHash<QString, bool> m_folded;
    ProxyRowModel m_rows;
    bool m_choosing = false;
};
