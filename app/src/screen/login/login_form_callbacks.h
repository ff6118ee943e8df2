#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <optional>

// What the login form asks of the screen that places it. Each submission
// completes with nothing (success: the form goes on) or the text of an
// error notice (the form stays where it is).
class LoginFormCallbacks
{
public:
    virtual ~LoginFormCallbacks() = default;

    virtual QCoro::Task<std::optional<QString>> _authUser(QString email, QString password) = 0;
    virtual QCoro::Task<std::optional<QString>> _signupUser(QString email, QString password,
                                                            QVariantMap extraFields) = 0;
    virtual QCoro::Task<std::optional<QString>> _recoverPassword(QString email) = 0;
    // Runs once a successful sign-in or sign-up has finished animating.
    virtual QCoro::Task<void> onSubmitAnimationCompleted() = 0;
};
