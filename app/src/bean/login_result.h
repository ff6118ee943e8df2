#pragma once

#include <QString>
#include <optional>

// The kinds of failed sign-in, in index order.
enum class LoginErrorType {
    invalidCredentials,
    networkError,
    serverError,
    accountDisabled,
    timeout,
    unknown,
};

// "LoginErrorType." followed by the value's name, e.g. "LoginErrorType.timeout".
QString toString(LoginErrorType type);

// The value's position in declaration order, counted from 0.
constexpr int index(LoginErrorType type)
{
    return static_cast<int>(type);
}

// The outcome of one sign-in attempt. Success carries the session token;
// failure carries the text to show and the kind of failure.
struct LoginResult
{
    bool isSuccess = false;
    std::optional<QString> authData;
    std::optional<QString> message;
    std::optional<LoginErrorType> errorType;

    static LoginResult success(QString authData);
    static LoginResult failure(std::optional<QString> message,
                               std::optional<LoginErrorType> errorType);
};
