#pragma once

#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "screen/main/tab_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>

class ClashService;

// The main screen's state: the selected tab and the tab controller that the
// page view follows, plus the screen's answers to tray and window events.
// The controller is registered in the service registry (replacing an earlier
// main screen's), so other views can switch tabs.
class MainScreenState : public QObject, public TrayListener, public WindowListener
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(TabController* tabController READ tabController NOTIFY tabControllerChanged)
    Q_PROPERTY(int appIconTopMargin READ appIconTopMargin CONSTANT)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)

public:
    static constexpr int kTabCount = 3;
    using ProcessExit = std::function<void(int code)>;

    explicit MainScreenState(QObject* parent = nullptr);
    ~MainScreenState() override;

    int currentIndex() const { return m_currentIndex; }
    TabController* tabController() const { return m_tabController; }
    // 25 on macOS (below the title bar's buttons), 0 elsewhere.
    int appIconTopMargin() const;
    // The core's mode, or "Direct" while its settings are unknown.
    QString mode() const;

    // When the screen is first shown: listeners, theme, tab controller.
    Q_INVOKABLE void start();
    // A tap on a switcher entry.
    Q_INVOKABLE void select(int index);
    // A drag started on the switcher bar: the window follows the pointer.
    Q_INVOKABLE void startDragging();

    // Tray and window events while this screen is shown.
    void onTrayIconMouseDown() override;
    void onTrayMenuItemClick(const QString& key) override;
    void onWindowClose() override;

    // The "exit" entry's sequence (AppExit): the window goes, the core
    // service shuts down, the process ends. Awaitable for tests.
    static QCoro::Task<void> exitApp();
    // How the process ends; tests replace it to observe the exit.
    static void setProcessExit(ProcessExit exit);

Q_SIGNALS:
    void currentIndexChanged();
    void tabControllerChanged();
    void modeChanged();

private:
    void startListening();
    void onTabChanged();
    void changeTheme();
    void watchCoreService();

    int m_currentIndex = 0;
    bool m_started = false;
    QPointer<TabController> m_tabController;
    QPointer<ClashService> m_clashService;
};
