#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the start-up driver asks of the rest of the program; tests supply
// their own to observe the order and to make steps fail.
class StartUpSteps
{
public:
    virtual ~StartUpSteps() = default;
    virtual QCoro::Task<bool> initAppService() = 0;
    virtual QCoro::Task<void> applyWindowSize(bool signedIn) = 0;
    virtual QCoro::Task<void> pause(int ms) = 0;

    // The steps used by the start-up screen; the program's own unless replaced.
    static StartUpSteps& current();
    static void setCurrent(StartUpSteps* steps);
};

// The program's steps: registration, the window manager and real timers.
class ProgramStartUpSteps : public StartUpSteps
{
public:
    QCoro::Task<bool> initAppService() override;
    QCoro::Task<void> applyWindowSize(bool signedIn) override;
    QCoro::Task<void> pause(int ms) override;
};

// The start-up screen's state and its driver: status line, progress and the
// retry-forever rule. The QML view only draws these and navigates on
// `finished`.
class SplashScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY statusChanged)
    Q_PROPERTY(int attempts READ attempts NOTIFY attemptsChanged)

public:
    explicit SplashScreenState(QObject* parent = nullptr);

    // The current step in the current language.
    QString statusText() const;
    double progress() const { return m_progress; }
    int attempts() const { return m_attempts; }

    // Starts the driver once; later calls do nothing.
    Q_INVOKABLE void start();

    // The driver: runs until it navigates, retrying after failures. Stops
    // without navigating once this object is gone.
    static QCoro::Task<void> initializeApp(QPointer<SplashScreenState> self);

Q_SIGNALS:
    void statusChanged();
    void attemptsChanged();
    // The screen should be replaced: by the main screen when signed in,
    // else by the login screen.
    void finished(bool signedIn);

private:
    static QCoro::Task<bool> runAttempt(QPointer<SplashScreenState> self);
    void setStatus(const QString& text, double progress);

    QString m_statusText;
    double m_progress = 0.0;
    int m_attempts = 0;
    bool m_started = false;
};
