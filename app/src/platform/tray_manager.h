#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class QMenu;

// Told about presses on the tray icon and choices in its menu. A listener
// that is destroyed removes itself.
class TrayListener
{
public:
    virtual ~TrayListener();
    virtual void onTrayIconMouseDown() {}
    virtual void onTrayIconRightMouseDown() {}
    virtual void onTrayMenuItemClick(const QString& key) { Q_UNUSED(key) }
};

// The tray icon and its menu. Presses and menu choices go to the listeners
// (the shown screen decides what they do). The menu starts with the one
// entry "exit"; the program replaces it with its full menu (TrayMenu). The
// system opens it on a secondary press; a listener may open it too.
class TrayManager : public QObject
{
    Q_OBJECT

public:
    struct MenuItem
    {
        QString key;
        QString label;
        bool enabled = true;
        bool checkable = false;
        bool checked = false;
        // A separator line above the entry.
        bool separatorBefore = false;

        bool operator==(const MenuItem&) const = default;
    };

    static TrayManager& instance();
    ~TrayManager() override;

    void addListener(TrayListener* listener);
    void removeListener(TrayListener* listener);

    // Sets the icon and the menu (entries "about" and "exit", labelled with
    // the translations of "关于" and "退出") and shows the icon. Desktop only, once.
    void initAppTray();
    bool isInitialised() const { return m_icon != nullptr; }

    // Whether the desktop shows tray icons at all (stock GNOME does not).
    // Without one, closing the window minimises it instead of hiding it.
    static bool isAvailable();
    // Tests decide what the (tray-less) offscreen platform offers.
    static void setAvailableForTests(std::optional<bool> available);

    // Opens the menu at the pointer, unless it is open already.
    void popUpContextMenu();

    // Replaces the menu's entries; entries with the same keys in the same
    // order are updated in place, so an open menu stays open.
    void setMenuItems(const QList<MenuItem>& items);
    QList<MenuItem> menuItems() const;
    QMenu* contextMenu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_icon.get(); }

    // Whether a Control key is held down right now (asks the system, not the
    // last input event this program saw).
    static bool isControlKeyHeld();

    // What the tray facility reports, dispatched to every listener.
    void dispatchActivation(QSystemTrayIcon::ActivationReason reason);
    void dispatchMenuItem(const QString& key);

    // Drops the icon and menu while the application object still exists.
    void release();

Q_SIGNALS:
    // initAppTray() made the icon and its menu.
    void menuReady();

private:
    TrayManager() = default;
    template <typename Call> void notify(Call call);
    void fillMenu(const QList<MenuItem>& items);

    QList<TrayListener*> m_listeners;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
