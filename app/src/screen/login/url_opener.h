#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Hands addresses to the system's browser.
class UrlOpener
{
public:
    UrlOpener() = delete;

    // Whether the text is an absolute http or https address with a host.
    // Addresses the provider hands out pass through here first: any other
    // scheme could start an arbitrary local handler.
    static bool isWebAddress(const QString& text);

    // Opens the address in the default browser; completes once the request
    // has been handed over. Raises std::runtime_error when it was refused.
    static QCoro::Task<void> open(QString address);
};
