#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// The script that signs a panel page in: it stores the session token in the
// page's local storage under "authorization". The token is written only into
// documents of the panel's own origin, never into other sites the user
// reaches from there (payment providers, links), and only when that origin
// is private: https, or plain http on this machine (the local demo panel).

// "scheme://host[:port]" as a browser's location.origin writes it (default
// ports left out); empty for an address without a scheme or host.
QString webOrigin(const QUrl& url);

// The text as a JavaScript string literal, quotes included: every quote,
// backslash, control character and line separator is escaped, so no text can
// end the literal early.
QString jsStringLiteral(const QString& text);

// Whether a page at this address may be given the token: https, or http to
// a loopback host; anyone on the network path could read it otherwise.
bool mayCarryToken(const QUrl& url);

// Three lines: a comment, the guarded token statement (left out without a
// token, or for an address that may not carry it) and a console line saying
// the client set the page up.
QString tokenScript(const QUrl& panelPage, const std::optional<QString>& token);
