#pragma once

#include "bean/login_result.h"
#include "bean/sub_plan.h"
#include "bean/subscribe.h"
#include "bean/user_info.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <stdexcept>

// Raised by every operation when no panel address can be discovered for
// its endpoint; the message is "Unable to get API URL for endpoint: <name>".
class PanelAddressError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised when an error answer's body cannot be read for its "message" (not
// a JSON object, or a "message" that is not a text), and by login when a
// success answer lacks its token (caught there).
class PanelResponseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The client's speaker of the panel's HTTP JSON API. Holds no mutable
// state: every instance shares one HTTP client (8 s connect, 15 s send and
// receive, "User-Agent": client key), built on first use.
class PanelProxy
{
public:
    PanelProxy();

    // Endpoint name -> path ("login" -> "/api/v1/passport/auth/login", ...).
    const QHash<QString, QString>& endpoints() const { return m_endpoints; }
    // The endpoints sent to the internal API address: "login", "get_sub".
    const QSet<QString>& internalEndpoints() const { return m_internalEndpoints; }

    // The discovered address for the endpoint followed by its path. Raises
    // PanelAddressError when no address is available.
    QCoro::Task<QString> getFullUrl(QString endpoint) const;

    // A success with the panel's token, or a failure with the text to show
    // and its kind. Raises PanelAddressError, and PanelResponseError for an
    // error answer whose body cannot be read.
    QCoro::Task<LoginResult> login(QString email, QString password) const;

    // Empty on success, else the text to show. Raises PanelAddressError and
    // PanelResponseError (an error answer whose body cannot be read).
    // ("register" itself is a reserved word.)
    QCoro::Task<std::optional<QString>> register_(QString email, QString password,
                                                  QString inviteCode) const;

    // Empty on any failure (logged). Raise only PanelAddressError.
    QCoro::Task<std::optional<UserInfo>> getUserInfo(QString token) const;
    QCoro::Task<std::optional<Subscribe>> getSubscribe(QString token) const;
    QCoro::Task<std::optional<QList<Plan>>> getPlans(QString token) const;

    // Drops the shared HTTP client so the next request builds it again from
    // the current settings. For tests.
    static void resetSharedClientForTests();

private:
    QHash<QString, QString> m_endpoints;
    QSet<QString> m_internalEndpoints;
};
