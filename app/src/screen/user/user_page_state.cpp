/*
 * Turns the registered user service's data into values for the user page and runs its sign-out.
 * The getters read the service anew on each call, and its change signals are passed on so that
 * bound views read them again. Without a service they fall back to empty values. Sign-out is a
 * coroutine that holds weak pointers, because the page or the service may be destroyed while it
 * waits.
 */
#include "user_page_state.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "screen/login/navigator.h"
#include "service/panel/user_service.h"
#include "translation/clash_translation.h"
#include "ui/view_guard.h"
#include "webview/panel_page.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcUserPage, "corvel.user_page")

namespace {

QVariantMap tile(const QString& title, const std::optional<QString>& url)
{
    // An address not known yet becomes an empty string, so the entry has both keys either way.
    return {{QStringLiteral("title"), translated(title)},
            {QStringLiteral("url"), url.value_or(QString())}};
}

} // namespace

UserPageState::UserPageState(QObject* parent)
    : QObject(parent), m_users(ServiceRegistry::instance().find<UserService>())
{
    // The service is looked up once, here: a page created before the service is registered stays
    // empty.
    if (!m_users)
        return;
    connect(m_users, &UserService::userInfoChanged, this, &UserPageState::userInfoChanged);
    connect(m_users, &UserService::subscribeChanged, this, &UserPageState::subscribeChanged);
    // The five signals share one signature, so a single list can hold them; a change of one
    // address makes views read the whole tile list again.
    for (auto changed : {&UserService::orderUrlChanged, &UserService::ticketUrlChanged,
                         &UserService::walletUrlChanged, &UserService::inviteUrlChanged,
                         &UserService::trafficUrlChanged})
        connect(m_users, changed, this, &UserPageState::tilesChanged);
}

QString UserPageState::email() const
{
    if (!m_users || !m_users->userInfo())
        return {};
    return m_users->userInfo()->email.value_or(QString());
}

QString UserPageState::avatarUrl() const
{
    return avatarUrlFor(Constant::settings().avatarBaseUrl(), email());
}

QString UserPageState::avatarUrlFor(const QString& baseUrl, const QString& email)
{
    // The address comes from the panel: encoded, so no character of it can
    // turn into a query or another path on the avatar service.
    const QString name = email.isEmpty() ? QStringLiteral("null") : email;
    return baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(name, "@+")) +
           QStringLiteral(".png");
}

QString UserPageState::initials() const
{
    return initialsFor(email());
}

QString UserPageState::initialsFor(const QString& email)
{
    // The name part's words, as people split them in addresses.
    static const QRegularExpression separators(QStringLiteral("[._+\\-]+"));
    // Without an "@" the whole text is the name part.
    const QString name = email.section(QLatin1Char('@'), 0, 0);
    QString letters;
    int words = 0;
    // Skipping empty parts guarantees that a word has a first character to read. "mary-ann.lee@x"
    // gives "MA", as the third word is not reached, and "._@x" has no words and ends as "?".
    for (const QString& word : name.split(separators, Qt::SkipEmptyParts)) {
        // A character outside the BMP (an emoji) is two code units: kept whole.
        const int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        letters += word.left(length).toUpper();
        if (++words == 2)
            break;
    }
    return letters.isEmpty() ? QStringLiteral("?") : letters;
}

QVariant UserPageState::subscribe() const
{
    return m_users ? m_users->subscribeValue() : QVariant();
}

bool UserPageState::hasSubscribe() const
{
    return m_users && m_users->subscribe().has_value();
}

QVariantList UserPageState::tiles() const
{
    if (!m_users)
        return {};
    return {tile(QStringLiteral("我的订单"), m_users->orderUrl()),
            tile(QStringLiteral("我的工单"), m_users->ticketUrl()),
            tile(QStringLiteral("我的余额"), m_users->walletUrl()),
            tile(QStringLiteral("我的邀请"), m_users->inviteUrl()),
            tile(QStringLiteral("流量明细"), m_users->trafficUrl())};
}

void UserPageState::logout()
{
    // The flag is set before the task first waits, so a second call finds it already true.
    if (m_loggingOut)
        return;
    // The task catches its own failures.
    guardedViewCall("log out", [&] { signOut(this, m_users); });
}

// Static, with both pointers taken by value: they live in the coroutine's own frame and turn null
// if their objects are destroyed. The page is not null on entry, since logout() passes itself.
QCoro::Task<void> UserPageState::signOut(QPointer<UserPageState> page, QPointer<UserService> users)
{
    page->setLoggingOut(true);
    try {
        if (users) {
            auto leaving = users->logout();
            co_await leaving;
        }
    } catch (const std::exception& error) {
        // A failed logout on the service does not keep the user signed in here: the steps below
        // still run.
        qCWarning(lcUserPage) << "logout failed:" << error.what();
    }
    // The panel pages signed in with the token go, and so does the token
    // their pages stored.
    forgetPanelSignIn();
    // The sign-in is forgotten before this test, so that happens even when the page was closed
    // during the wait.
    if (!page)
        co_return;
    page->setLoggingOut(false);
    Navigator::instance().showLogin();
    Q_EMIT page->loggedOut();
}

void UserPageState::setLoggingOut(bool loggingOut)
{
    if (m_loggingOut == loggingOut)
        return;
    m_loggingOut = loggingOut;
    Q_EMIT loggingOutChanged();
}
