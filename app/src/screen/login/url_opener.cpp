/*
 * Checks that an address is a web address and hands it to the system's browser; open() makes the
 * check itself and reports a refusal as an exception.
 */
#include "url_opener.h"

#include <QDesktopServices>
#include <QUrl>
#include <stdexcept>

bool UrlOpener::isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "example.com/a" fails for want of a scheme.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QCoro::Task<void> UrlOpener::open(QString address)
{
    if (!isWebAddress(address))
        throw std::runtime_error("not a web address: " + address.toStdString());
    if (!QDesktopServices::openUrl(QUrl(address)))
        throw std::runtime_error("the browser could not be started");
    co_return;
}
