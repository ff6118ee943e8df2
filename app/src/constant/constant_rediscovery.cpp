/*
 * Replaces a cached panel address that stopped answering. Both public lookups run rediscover with
 * a Kind that says which cached address, which lookup state and which discovery function to use. A
 * request whose address is already out of date gets the cached one, one that fails during a lookup
 * waits for its result, and otherwise a new lookup starts unless the last began too recently.
 */
#include "constant/constant.h"
#include "constant/constant_state.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRediscovery, "corvel.constant_rediscovery")

namespace {

struct Kind
{
    // Pointers to members, so that one routine serves both addresses; state.*kind.cached reads as
    // state.*(kind.cached).
    std::optional<QString> ConstantState::*cached;
    RediscoveryState ConstantState::*rediscovery;
    DiscoveryAsk fromUrl;
    QString logName; // "api url", "inner api url"
};

Kind apiKind()
{
    return {&ConstantState::apiUrl, &ConstantState::apiRediscovery, &Constant::getApiUrlFromUrl,
            QStringLiteral("api url")};
}

Kind innerKind()
{
    return {&ConstantState::innerApiUrl, &ConstantState::innerRediscovery,
            &Constant::getInnerApiUrlFromUrl, QStringLiteral("inner api url")};
}

void finish(RediscoveryState& state, const std::shared_ptr<RediscoveryRun>& run,
            std::optional<QString> switchedTo)
{
    // The result is stored before the signal, because waiters read it when they resume. The
    // running entry is cleared only if it is still this run: a reset of the state may have let
    // another take its place.
    run->switchedTo = std::move(switchedTo);
    run->done = true;
    if (state.running == run)
        state.running.reset();
    Q_EMIT run->finished();
}

// The address stays cached while it is looked up again: requests started
// meanwhile still try it, and a lookup that finds nothing keeps it.
QCoro::Task<std::optional<QString>> rediscover(Kind kind, QString failedBase)
{
    ConstantState& state = constantState();
    const std::optional<QString> cached = state.*kind.cached;
    if (cached && *cached != failedBase)
        co_return cached; // another request has switched already
    RediscoveryState& rediscovery = state.*kind.rediscovery;
    if (std::shared_ptr<RediscoveryRun> run = rediscovery.running) {
        // A run that is done has already sent its signal, and waiting for it would never end. The
        // local pointer keeps the run alive during the wait.
        if (!run->done)
            co_await qCoro(run.get(), &RediscoveryRun::finished);
        // A copy: QCoro's return_value moves from a non-const lvalue, which
        // would leave the next waiter an empty address.
        co_return std::optional<QString>(run->switchedTo);
    }
    const auto now = std::chrono::steady_clock::now();
    if (rediscovery.lastStart && now - *rediscovery.lastStart < state.rediscoveryInterval) {
        qCInfo(lcRediscovery).noquote()
            << kind.logName +
                   QStringLiteral(" unreachable, looked up again less than a minute "
                                  "ago: ") +
                   failedBase;
        co_return std::nullopt;
    }
    // Counted from the start, and also when nothing is found: with one minute, a lookup begun at 0
    // s bars a new one at 20 s, while at 60 s one may start.
    rediscovery.lastStart = now;
    auto run = std::make_shared<RediscoveryRun>();
    rediscovery.running = run;
    qCWarning(lcRediscovery).noquote()
        << kind.logName + QStringLiteral(" unreachable, asking discovery again: ") + failedBase;

    auto lookup = discoverFromHosts(kind.fromUrl, kind.logName + QStringLiteral(": "));
    const std::optional<QString> found = co_await lookup;
    std::optional<QString> switchedTo;
    // Getting failedBase back counts as finding nothing: the cache stays and the waiters receive
    // empty.
    if (found && *found != failedBase) {
        constantState().*kind.cached = found;
        switchedTo = found;
        qCWarning(lcRediscovery).noquote() << kind.logName + QStringLiteral(" switched: ") +
                                                  failedBase + QStringLiteral(" -> ") + *found;
    } else {
        qCWarning(lcRediscovery).noquote()
            << kind.logName + QStringLiteral(" kept, discovery found no other: ") + failedBase;
    }
    finish(constantState().*kind.rediscovery, run, switchedTo);
    co_return switchedTo;
}

} // namespace

QCoro::Task<std::optional<QString>> Constant::rediscoverApiUrl(QString failedBase)
{
    return rediscover(apiKind(), std::move(failedBase));
}

QCoro::Task<std::optional<QString>> Constant::rediscoverInnerApiUrl(QString failedBase)
{
    return rediscover(innerKind(), std::move(failedBase));
}

void Constant::setRediscoveryIntervalForTests(std::chrono::milliseconds interval)
{
    constantState().rediscoveryInterval = interval;
}
