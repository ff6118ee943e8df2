#pragma once

#include <QObject>
#include <QTimer>

// When an automatic refresh runs next: one period after a success; after a
// failure sooner, backing off (1, 2, 4 … minutes, never beyond the period).
// Never more often than once a minute, whatever the period asked for.
class RefreshSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMinimumMs = 60'000;

    explicit RefreshSchedule(qint64 periodMs, QObject* parent = nullptr);

    // Applies from the next success on.
    void setPeriod(qint64 periodMs);
    qint64 period() const { return m_periodMs; }

    // Each (re)starts the wait for the next refresh.
    void succeeded();
    void failed();
    void stop();

    bool isActive() const { return m_timer.isActive(); }
    // The wait the last succeeded() or failed() started.
    qint64 nextDelay() const { return m_nextDelayMs; }

Q_SIGNALS:
    void due();

private:
    void wait(qint64 delayMs);

    QTimer m_timer;
    qint64 m_periodMs;
    qint64 m_nextDelayMs = 0;
    int m_failures = 0;
};
