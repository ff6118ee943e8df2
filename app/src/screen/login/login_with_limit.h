#pragma once

#include "bean/login_result.h"

#include <QCoro/QCoroTask>
#include <QString>

class UserService;

// UserService.login, waited for at most `limitMs`. At the limit the answer
// is a failure of kind `timeout`; the request itself goes on, so a late
// success still stores the token. Exceptions of the request reach the caller
// when they come within the limit.
QCoro::Task<LoginResult> loginWithLimit(UserService* users, QString email, QString password,
                                        int limitMs);
