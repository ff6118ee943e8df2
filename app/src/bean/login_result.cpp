/*
 * Builds the two kinds of sign-in outcome and gives error kinds a printable name.
 */
#include "bean/login_result.h"

QString toString(LoginErrorType type)
{
    // Also the answer for a number outside the enum: 42 cast to the type prints
    // "LoginErrorType.unknown".
    const char* name = "unknown";
    switch (type) {
    case LoginErrorType::invalidCredentials:
        name = "invalidCredentials";
        break;
    case LoginErrorType::networkError:
        name = "networkError";
        break;
    case LoginErrorType::serverError:
        name = "serverError";
        break;
    case LoginErrorType::accountDisabled:
        name = "accountDisabled";
        break;
    case LoginErrorType::timeout:
        name = "timeout";
        break;
    case LoginErrorType::unknown:
        break;
    }
    return QStringLiteral("LoginErrorType.") + QLatin1String(name);
}

LoginResult LoginResult::success(QString authData)
{
    LoginResult result;
    result.isSuccess = true;
    result.authData = std::move(authData);
    return result;
}

// isSuccess and authData keep their defaults, so a failure never carries a token; message and kind
// may each be empty.
LoginResult LoginResult::failure(std::optional<QString> message,
                                 std::optional<LoginErrorType> errorType)
{
    LoginResult result;
    result.message = std::move(message);
    result.errorType = errorType;
    return result;
}
