#pragma once

#include "bean/login_result.h"
#include "bean/sub_plan.h"
#include "bean/subscribe.h"
#include "bean/user_info.h"
#include "net/http_client.h"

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

// Raised inside the panel client when an answer's body cannot be read (not
// a JSON object, a "message" that is not a text, a success without its
// token); sign-in and registration turn it into a text for the user.
class PanelResponseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The client's speaker of the panel's HTTP JSON API. Holds no mutable
// state: every instance shares one HTTP client (8 s connect, 15 s send and
// receive, "User-Agent": client key), built on first use.
//
// A request whose address cannot be reached (no connection, or a time-out)
// has discovery asked again (Constant::rediscoverApiUrl) and is sent once
// more to the new address when there is one.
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

    // The failure text (a translation key) for a panel that answers with a
    // server error (5xx) or with something that is not its JSON (an HTML
    // error page): the panel's own message then means nothing to the user.
    static QString serverTroubleText();

    // A success with the panel's token, or a failure with the text to show
    // (untranslated) and its kind. Raises PanelAddressError.
    QCoro::Task<LoginResult> login(QString email, QString password) const;

    // Empty on success, else the text to show (translated). Raises
    // PanelAddressError. ("register" itself is a reserved word.)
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
    struct Answer
    {
        HttpResponse response;
        QString url; // where it came from, after a switch the new address
    };

    // Sends to `url`, the endpoint's address; when that cannot be reached,
    // asks discovery again and sends once more to the new address, if any.
    // `repeatable`: the request may be sent twice (a time-out after sending
    // may mean the panel acted on it).
    QCoro::Task<Answer> exchange(QString endpoint, QString url,
                                 std::optional<nlohmann::ordered_json> body,
                                 HttpRequestOptions options, bool repeatable = true) const;

    QHash<QString, QString> m_endpoints;
    QSet<QString> m_internalEndpoints;
};
