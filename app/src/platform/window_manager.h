#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>

// The desktop window facility: size, minimum size, centring, showing and
// hiding the one application window. Close requests are intercepted by the
// window itself (see Main.qml) and handed to the current screen.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    static WindowManager& instance();

    void attach(QQuickWindow* window);
    QQuickWindow* window() const { return m_window; }

    // Each throws std::runtime_error when there is no window to act on, so
    // callers with a retry rule (the start-up screen) can apply it.
    void setSize(QSize size);
    void setMinimumSize(QSize size);
    void center();
    void show();
    void hide();
    void leaveSpecialStates();
    void setTransparentBackground();

private:
    QQuickWindow& requireWindow() const;

    QPointer<QQuickWindow> m_window;
};
