#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>

// Told when the user asks to close the window while closing is prevented.
// A listener that is destroyed removes itself.
class WindowListener
{
public:
    virtual ~WindowListener();
    virtual void onWindowClose() {}
};

// The desktop window facility: size, minimum size, centring, showing,
// hiding, closing and moving the one application window. With prevent-close
// on, a close request (title-bar button, system close, close()) leaves the
// window open and is reported to the window listeners instead.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    static WindowManager& instance();
    ~WindowManager() override;

    void attach(QQuickWindow* window);
    QQuickWindow* window() const { return m_window; }

    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

    void setPreventClose(bool prevent) { m_preventClose = prevent; }
    bool isPreventClose() const { return m_preventClose; }

    // Each throws std::runtime_error when there is no window to act on, so
    // callers with a retry rule (the start-up screen) can apply it.
    void setSize(QSize size);
    void setMinimumSize(QSize size);
    void center();
    void show();
    void hide();
    void minimize();
    // Shown, restored from the task bar if minimised, raised and given the
    // keyboard: the user asked for the window (tray icon, a second launch).
    void bringToFront();
    // With prevent-close on this raises the close event (the listeners
    // decide); otherwise the window closes.
    void close();
    // Lets the user move the window with the pointer that is pressed now.
    void startDragging();
    void leaveSpecialStates();
    void setTransparentBackground();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowManager() = default;
    QQuickWindow& requireWindow() const;
    void notifyClose();

    QPointer<QQuickWindow> m_window;
    QList<WindowListener*> m_listeners;
    bool m_preventClose = false;
};
