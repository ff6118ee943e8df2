#include "platform/tray_manager.h"

#include "platform/platform_factory.h"
#include "translation/clash_translation.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

namespace {

// Set while the process-wide manager exists, so a listener destroyed during
// static destruction does not reach a manager that is already gone.
TrayManager* s_alive = nullptr;

const QString kExitKey = QStringLiteral("exit");

} // namespace

TrayListener::~TrayListener()
{
    if (s_alive)
        s_alive->removeListener(this);
}

TrayManager& TrayManager::instance()
{
    static TrayManager manager;
    s_alive = &manager;
    return manager;
}

TrayManager::~TrayManager()
{
    s_alive = nullptr;
    release();
}

void TrayManager::addListener(TrayListener* listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void TrayManager::removeListener(TrayListener* listener)
{
    m_listeners.removeAll(listener);
}

template <typename Call> void TrayManager::notify(Call call)
{
    // A listener may add or remove listeners while it runs: walk a copy and
    // skip the ones removed meanwhile.
    const QList<TrayListener*> listeners = m_listeners;
    for (TrayListener* listener : listeners)
        if (m_listeners.contains(listener))
            call(listener);
}

void TrayManager::initAppTray()
{
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setIcon(QIcon(PlatformFactory::trayIconPath()));
    m_icon->setToolTip(QStringLiteral("Corvel Pro"));

    m_menu = std::make_unique<QMenu>();
    QAction* about =
        m_menu->addAction(ClashTranslations::instance().translate(QStringLiteral("关于")));
    about->setData(QStringLiteral("about"));
    QAction* exit =
        m_menu->addAction(ClashTranslations::instance().translate(QStringLiteral("退出")));
    exit->setData(kExitKey);
    connect(m_menu.get(), &QMenu::triggered, this,
            [this](QAction* action) { dispatchMenuItem(action->data().toString()); });
    qDebug().noquote() << QStringLiteral("init tray..");
    // The menu is not handed to the icon: the tray would then open it by
    // itself on a secondary press, and the listeners decide when it opens.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &TrayManager::dispatchActivation);
    m_icon->show();
    // Widgets must go before the application object does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TrayManager::release,
            Qt::UniqueConnection);
    // Without this the application would quit when its window is hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TrayManager::popUpContextMenu()
{
    if (m_menu)
        m_menu->popup(QCursor::pos());
}

QList<TrayManager::MenuItem> TrayManager::menuItems() const
{
    QList<MenuItem> items;
    if (!m_menu)
        return items;
    for (const QAction* action : m_menu->actions())
        if (!action->isSeparator())
            items.append({action->data().toString(), action->text(), action->isEnabled()});
    return items;
}

bool TrayManager::isControlKeyHeld()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void TrayManager::dispatchActivation(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        notify([](TrayListener* l) { l->onTrayIconMouseDown(); });
    else if (reason == QSystemTrayIcon::Context)
        notify([](TrayListener* l) { l->onTrayIconRightMouseDown(); });
}

void TrayManager::dispatchMenuItem(const QString& key)
{
    notify([&key](TrayListener* l) { l->onTrayMenuItemClick(key); });
}

void TrayManager::release()
{
    m_icon.reset();
    m_menu.reset();
}
