#pragma once

#include "platform/tray_manager.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class ClashService;

// The tray menu of the running program (desktop): show the window, connect
// or disconnect (checked while connected), rule or global mode, the current
// node, and "退出". It follows the core service and the screen on show; the
// core's entries are enabled only on the main screen. "退出" stays the shown
// screen's to answer; the other entries are answered here.
class TrayMenu : public QObject, public TrayListener
{
    Q_OBJECT

public:
    static constexpr auto kShow = "show";
    static constexpr auto kConnect = "connect";
    static constexpr auto kRuleMode = "mode_rule";
    static constexpr auto kGlobalMode = "mode_global";
    static constexpr auto kNode = "node";
    static constexpr auto kExit = "exit";

    explicit TrayMenu(QObject* parent = nullptr);
    ~TrayMenu() override;

    // The entries for the state as it is now.
    QList<TrayManager::MenuItem> items() const;
    // Puts items() into the tray's menu.
    void refresh();

    void onTrayMenuItemClick(const QString& key) override;

private:
    void watchCoreService();

    QPointer<ClashService> m_service;
    QList<QMetaObject::Connection> m_serviceConnections;
};
