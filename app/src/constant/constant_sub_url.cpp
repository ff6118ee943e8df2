/*
 * Answers the subscription address from memory when a non-empty one is held, and otherwise takes
 * it from the registered UserService's record and remembers it. The remembered address wins, so a
 * record that changes later goes unseen until the memory is cleared.
 */
#include "base/service_registry.h"
#include "constant/constant.h"
#include "constant/constant_state.h"
#include "log/redact.h"
#include "service/panel/user_service.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcConstantSubUrl, "corvel.constant_sub_url")

namespace {

// The subscription address holds the account's secret: logged redacted.
QString loggable(const QString& url)
{
    return url.isEmpty() ? url : redactUrl(url);
}

} // namespace

std::optional<QString> Constant::getSubUrl()
{
    ConstantState& state = constantState();
    if (state.subUrl && !state.subUrl->isEmpty()) {
        qCInfo(lcConstantSubUrl).noquote()
            << QStringLiteral("got local sub url: ") + loggable(*state.subUrl);
        return state.subUrl;
    }
    const UserService* users = ServiceRegistry::instance().find<UserService>();
    if (users && users->subscribe() && users->subscribe()->subscribeUrl) {
        const QString url = *users->subscribe()->subscribeUrl;
        // An empty address is returned as an empty text, not as nullopt, but is not remembered, so
        // the next call reads the record again.
        if (url.isEmpty())
            state.subUrl.reset();
        else
            state.subUrl = url;
        qCInfo(lcConstantSubUrl).noquote() << QStringLiteral("got sub url: ") + loggable(url);
        return url;
    }
    qCInfo(lcConstantSubUrl).noquote() << QStringLiteral("got null sub url");
    return std::nullopt;
}
