/*
 * Owns the tray icon and its menu and passes their events to registered listeners. initAppTray()
 * builds both and connects their signals; a press then goes through dispatchActivation() and a
 * menu choice through dispatchMenuItem(), and both end in notify(). Each menu action carries its
 * key as data, which identifies the choice to listeners and lets fillMenu() recognise an unchanged
 * menu. Listeners are plain pointers that are not owned, so each one has to leave the list before
 * it dies.
 */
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
TrayManager* s_trayManager = nullptr;

const QString kExitKey = QStringLiteral("exit");

std::optional<bool> s_availableForTests;

void applyItem(QAction* action, const TrayManager::MenuItem& item)
{
    action->setText(item.label);
    // The key is read back when the action is triggered, when fillMenu() compares menus and in
    // menuItems().
    action->setData(item.key);
    action->setEnabled(item.enabled);
    action->setCheckable(item.checkable);
    // An item marked checked but not checkable ends up unchecked, so no stale mark survives an
    // in-place update.
    action->setChecked(item.checkable && item.checked);
}

} // namespace

TrayListener::~TrayListener()
{
    // The pointer is null before the first instance() call as well; no listener can be registered
    // then, so there is nothing to remove.
    if (s_trayManager)
        s_trayManager->removeListener(this);
}

TrayManager& TrayManager::instance()
{
    static TrayManager manager;
    s_trayManager = &manager;
    return manager;
}

TrayManager::~TrayManager()
{
    // Cleared first, so that a listener destroyed from here on no longer calls removeListener() on
    // this object.
    s_trayManager = nullptr;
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
    // The contains() check compares addresses without following them, so a listener deleted by an
    // earlier one is skipped unharmed. One added during the walk is not in the copy and first
    // hears of the next event.
    for (TrayListener* listener : listeners)
        if (m_listeners.contains(listener))
            call(listener);
}

void TrayManager::initAppTray()
{
    // A second call does nothing. After release() the icon is null again and a later call builds
    // everything anew; the unique connection below then keeps release() from being connected
    // twice.
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setIcon(QIcon(PlatformFactory::trayIconPath()));
    m_icon->setToolTip(QStringLiteral("Corvel Pro"));

    m_menu = std::make_unique<QMenu>();
    fillMenu(
        {{QStringLiteral("about"), ClashTranslations::instance().translate(QStringLiteral("关于"))},
         {kExitKey, ClashTranslations::instance().translate(QStringLiteral("退出"))}});
    connect(m_menu.get(), &QMenu::triggered, this,
            [this](QAction* action) { dispatchMenuItem(action->data().toString()); });
    qDebug().noquote() << QStringLiteral("init tray..");
    // The system opens the menu on a secondary press (a tray that speaks
    // D-Bus shows it itself and reports no press at all).
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &TrayManager::dispatchActivation);
    m_icon->show();
    // Widgets must go before the application object does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TrayManager::release,
            Qt::UniqueConnection);
    // Without this the application would quit when its window is hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Emitted last, when the menu exists, so a slot may call setMenuItems() straight away.
    Q_EMIT menuReady();
}

bool TrayManager::isAvailable()
{
    return s_availableForTests.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayManager::setAvailableForTests(std::optional<bool> available)
{
    s_availableForTests = available;
}

void TrayManager::popUpContextMenu()
{
    if (m_menu && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

void TrayManager::setMenuItems(const QList<MenuItem>& items)
{
    // Items given before initAppTray() or after release() are dropped, not kept for later.
    if (m_menu)
        fillMenu(items);
}

// Needs an existing menu: m_menu is used here unchecked, so callers make sure of it first.
void TrayManager::fillMenu(const QList<MenuItem>& items)
{
    QList<QAction*> entries;
    for (QAction* action : m_menu->actions())
        if (!action->isSeparator())
            entries << action;
    // Replacing "about, exit" by the same two keys with new labels keeps the actions. Going to
    // "about, settings, exit" changes the count from 2 to 3 and rebuilds the menu.
    bool sameShape = entries.size() == items.size();
    // Testing sameShape first ends the loop at the first difference and keeps entries[i] in range
    // when the counts differ.
    for (qsizetype i = 0; sameShape && i < items.size(); ++i)
        sameShape = entries[i]->data().toString() == items[i].key;
    if (!sameShape) {
        m_menu->clear();
        entries.clear();
        for (const MenuItem& item : items) {
            // The first entry gets no separator, since there is nothing above it to divide from.
            if (item.separatorBefore && !m_menu->isEmpty())
                m_menu->addSeparator();
            entries << m_menu->addAction(item.label);
        }
    }
    for (qsizetype i = 0; i < items.size(); ++i)
        applyItem(entries[i], items[i]);
}

QList<TrayManager::MenuItem> TrayManager::menuItems() const
{
    QList<MenuItem> items;
    if (!m_menu)
        return items;
    // Separators are not items of their own: one seen here is remembered and becomes
    // separatorBefore of the next entry.
    bool separator = false;
    for (const QAction* action : m_menu->actions()) {
        if (action->isSeparator()) {
            separator = true;
            continue;
        }
        items.append({action->data().toString(), action->text(), action->isEnabled(),
                      action->isCheckable(), action->isChecked(), separator});
        separator = false;
    }
    return items;
}

bool TrayManager::isControlKeyHeld()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void TrayManager::dispatchActivation(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a double or middle click, are not reported to listeners.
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
    // The icon goes first because it still refers to the menu, which it does not own. Calling this
    // again is harmless, as it happens when both aboutToQuit and the destructor run it.
    m_icon.reset();
    m_menu.reset();
}
