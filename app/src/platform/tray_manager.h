#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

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

// The tray icon and its one-entry menu. Presses and menu choices go to the
// listeners (the shown screen decides what they do); the menu opens only
// when a listener asks for it.
class TrayManager : public QObject
{
    Q_OBJECT

public:
    struct MenuItem
    {
        QString key;
        QString label;
        bool enabled = true;
    };

    static TrayManager& instance();
    ~TrayManager() override;

    void addListener(TrayListener* listener);
    void removeListener(TrayListener* listener);

    // Sets the icon and the menu (entries "about" and "exit", labelled with
    // the translations of "关于" and "退出") and shows the icon. Desktop only, once.
    void initAppTray();
    bool isInitialised() const { return m_icon != nullptr; }

    // Opens the menu at the pointer.
    void popUpContextMenu();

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

private:
    TrayManager() = default;
    template <typename Call> void notify(Call call);

    QList<TrayListener*> m_listeners;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
