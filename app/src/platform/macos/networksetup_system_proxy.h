#pragma once

#include "platform/system_proxy.h"

#include <QStringList>

// macOS: the proxies of every network service through the networksetup
// tool, started with an argument list (never through a shell).
class NetworkSetupSystemProxy : public SystemProxy
{
public:
    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;

private:
    static QCoro::Task<QString> run(QStringList arguments);
    static QCoro::Task<QStringList> networkServices();
};
