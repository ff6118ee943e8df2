#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <optional>

class QWindow;

// The window's size and position, remembered for each of the two screens
// (login and main) in the preference store and given back whenever that
// screen is shown again, also in the next run. The place is taken when the
// user leaves a screen for the other one and when the window is hidden (to
// the tray, or on the way out): only the program resizes the window when a
// screen is entered, so what the window shows on leaving is the user's. A
// remembered place that is no longer on any monitor is not used (the
// screen's default size and centring stay). Desktop only.
class WindowMemory : public QObject
{
    Q_OBJECT

public:
    explicit WindowMemory(QObject* parent = nullptr);
    ~WindowMemory() override;

    // The instance the program made, if any.
    static WindowMemory* current();

    // Where the screen's window was last left; empty when unknown or when
    // it would now be off every monitor.
    std::optional<QRect> remembered(const QString& screen) const;
    // Moves the window there (called when the screen is shown).
    void restore(const QString& screen);
    // Stores where the window is now for the screen on show (minimised or
    // maximised windows are left out: their place is not the user's choice).
    void rememberNow();

    static QString preferenceKey(const QString& screen);

private:
    void watch(QWindow* window);

    QPointer<QWindow> m_window;
};
