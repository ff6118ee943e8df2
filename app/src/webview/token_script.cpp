/*
 * Builds the script that puts a session token into a panel page's local storage. tokenScript()
 * asks mayCarryToken() about the address, turns it into an origin with webOrigin(), and quotes
 * both origin and token with jsStringLiteral(). The origin is compared again in the browser, when
 * the script runs.
 */
#include "token_script.h"

#include <QHostAddress>

QString webOrigin(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    // Fully encoded gives the ASCII form of international names, as browsers use in an origin.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QStringLiteral("://") + host;
    const int port = url.port();
    const bool defaultPort = (scheme == QLatin1String("http") && port == 80) ||
                             (scheme == QLatin1String("https") && port == 443);
    if (port != -1 && !defaultPort)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

QString jsStringLiteral(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            literal += QLatin1Char('\\') + c;
        else if (u < 0x20 || u == 0x2028 || u == 0x2029 || u == u'<' || u == u'>')
            // Control characters and line separators would end the line;
            // angle brackets never let the literal read as markup.
            literal += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            literal += c;
    }
    literal += QLatin1Char('"');
    return literal;
}

bool mayCarryToken(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString tokenScript(const QUrl& panelPage, const std::optional<QString>& token)
{
    QString script = QStringLiteral("// 设置用户认证信息\n");
    const QString panelOrigin = mayCarryToken(panelPage) ? webOrigin(panelPage) : QString();
    // Both values go in through one arg() call, so a "%1" inside the token is not taken for a
    // placeholder.
    if (token && !panelOrigin.isEmpty())
        script += QStringLiteral("if (window.location.origin === %1) "
                                 "window.localStorage.setItem('authorization', %2);\n")
                      .arg(jsStringLiteral(panelOrigin), jsStringLiteral(*token));
    script += QStringLiteral("console.log('CorvelPro client initialized');\n");
    return script;
}
