#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <optional>
#include <utility>

class QWindow;

// The window's size and position, remembered for each of the two screens
// (login and main) in the preference store and given back whenever that
// screen is shown again, also in the next run. A remembered place that is no
// longer on any monitor is not used (the screen's default size and centring
// stay). Changes the program makes itself are not remembered; desktop only.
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
    // Stores the last place the user left the window at (otherwise stored
    // a moment after the window stops moving).
    void rememberNow();

    static QString preferenceKey(const QString& screen);

    // While one exists, window changes are the program's own.
    class Applying
    {
    public:
        Applying();
        ~Applying();
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;
    };

private:
    void watch(QWindow* window);
    void windowChanged();

    QPointer<QWindow> m_window;
    QTimer m_saveTimer;
    // The screen and the place the user last left its window at.
    std::optional<std::pair<QString, QRect>> m_pending;
};
