#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// The script that signs a panel page in: it stores the session token in the
// page's local storage under "authorization". The token is written only into
// documents of the panel's own origin, never into other sites the user
// reaches from there (payment providers, links).

// "scheme://host[:port]" as a browser's location.origin writes it (default
// ports left out); empty for an address without a scheme or host.
QString webOrigin(const QUrl& url);

// The text as a JavaScript string literal, quotes included: every quote,
// backslash, control character and line separator is escaped, so no text can
// end the literal early.
QString jsStringLiteral(const QString& text);

// Three lines: a comment, the guarded token statement (left out without a
// token or origin) and a console line saying the client set the page up.
QString tokenScript(const QString& panelOrigin, const std::optional<QString>& token);
