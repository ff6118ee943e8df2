#pragma once

#include "platform/system_proxy.h"

// Windows: the per-user Internet Options proxy through WinINet, followed by
// the change notices that make running programs read it again.
class WinInetSystemProxy : public SystemProxy
{
public:
    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;
};
