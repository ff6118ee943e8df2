#pragma once

#include "bean/login_result.h"
#include "login_form_callbacks.h"
#include "login_screen_events.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class UserService;

// The login screen's logic: what its form's submissions do (sign in with a
// time limit, sign up, send the user to the web site to reset a password),
// the offline card's check and button, and the way to the main screen.
// While the screen is shown on a desktop it answers the tray icon and the
// window's close button.
class LoginPageState : public QObject, public LoginFormCallbacks
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showOfflineOption READ showOfflineOption NOTIFY showOfflineOptionChanged)
    // The offline start is under way: the button ignores presses.
    Q_PROPERTY(bool offlineBusy READ offlineBusy NOTIFY offlineBusyChanged)

public:
    static constexpr int kSignInLimitMs = 15000;

    explicit LoginPageState(QObject* parent = nullptr);
    ~LoginPageState() override;

    bool showOfflineOption() const { return m_showOfflineOption; }
    bool offlineBusy() const { return m_offlineBusy; }

    // Once, when the screen is first shown: listeners, then the offline
    // check in the background.
    Q_INVOKABLE void start();
    // The offline card's button; ignored while an offline start runs.
    Q_INVOKABLE void offlineLogin();

    // --- the form's callbacks ------------------------------------------------
    QCoro::Task<std::optional<QString>> _authUser(QString email, QString password) override;
    QCoro::Task<std::optional<QString>> _signupUser(QString email, QString password,
                                                    QVariantMap extraFields) override;
    QCoro::Task<std::optional<QString>> _recoverPassword(QString email) override;
    QCoro::Task<void> onSubmitAnimationCompleted() override;

    // --- the screen's other operations ---------------------------------------
    QCoro::Task<void> _checkOfflineMode();
    // Whether the probe address answers 200 within the 3 s limits.
    static QCoro::Task<bool> _checkNetworkConnection(QString probeUrl);
    QCoro::Task<void> _offlineLogin();
    QCoro::Task<void> _navigateToMainScreen();

    // The text a failed sign-in shows, already translated.
    static QString failureText(const LoginResult& result);

    // The tray and window handlers while shown; null before start().
    LoginScreenEvents* events() const { return m_events.get(); }

    // For tests: a shorter sign-in limit.
    void setSignInLimitMs(int ms) { m_signInLimitMs = ms; }

Q_SIGNALS:
    void showOfflineOptionChanged();
    void offlineBusyChanged();

private:
    QCoro::Task<std::optional<QString>> signInWithLimit(QString email, QString password);
    void setShowOfflineOption(bool show);
    void setOfflineBusy(bool busy);
    // The session service found at creation, or found now if it was
    // registered later.
    UserService* users();

    QPointer<UserService> m_users;
    std::unique_ptr<LoginScreenEvents> m_events;
    bool m_showOfflineOption = false;
    bool m_offlineBusy = false;
    bool m_started = false;
    int m_signInLimitMs = kSignInLimitMs;
};
