/*
 * Races a login request against a single-shot timer. loginWithLimit() starts both and waits for
 * `settled`; runLogin() stores an answer or an exception in the shared LoginRace, and whichever
 * side calls finish() first decides the outcome. The race is held by shared pointer because the
 * request may outlive the waiter.
 */
#include "login_with_limit.h"

#include "service/panel/user_service.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcLoginLimit, "corvel.login_with_limit")

namespace {

// Whichever comes first, the answer or the limit, fires `settled`.
class LoginRace : public QObject
{
    Q_OBJECT

public:
    std::optional<LoginResult> result;
    std::exception_ptr error;
    bool finished = false;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        Q_EMIT settled();
    }

Q_SIGNALS:
    void settled();
};

// Runs on after the limit; holds only what it shares with the waiter.
QCoro::Task<void> runLogin(QPointer<UserService> users, QString email, QString password,
                           std::shared_ptr<LoginRace> race)
{
    try {
        if (!users)
            throw std::runtime_error("UserService is not registered");
        LoginResult result = co_await users->login(std::move(email), std::move(password));
        // Once the limit has passed the outcome is decided, so a late answer or exception is
        // dropped.
        if (!race->finished)
            race->result = std::move(result);
    } catch (...) {
        if (!race->finished)
            race->error = std::current_exception();
    }
    race->finish();
}

} // namespace

QCoro::Task<LoginResult> loginWithLimit(UserService* users, QString email, QString password,
                                        int limitMs)
{
    auto race = std::make_shared<LoginRace>();
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may be off by 5 percent, which is 750 ms on a limit of 15000.
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, race.get(), &LoginRace::finish);
    limit.start(limitMs);
    runLogin(QPointer<UserService>(users), std::move(email), std::move(password), race);
    // A login that completes without suspending has already emitted `settled`. finish() emits only
    // once, so waiting for it now would never end.
    if (!race->finished)
        co_await qCoro(race.get(), &LoginRace::settled);
    if (race->error)
        std::rethrow_exception(race->error);
    if (race->result) {
        LoginResult result = *race->result;
        co_return result;
    }
    // Neither an error nor a result was stored, so the timer won.
    qCWarning(lcLoginLimit).noquote() << QStringLiteral("登录请求超时");
    co_return LoginResult::failure(QStringLiteral("网络连接超时，请检查网络设置或稍后重试"),
                                   LoginErrorType::timeout);
}

#include "login_with_limit.moc"
