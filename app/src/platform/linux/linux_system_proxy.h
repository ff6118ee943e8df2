#pragma once

#include "platform/system_proxy.h"

// Linux: every proxy configuration the desktop in use reads. GNOME's
// settings whenever their schemas are installed (GNOME and the desktops and
// libraries that follow them), KDE's kioslaverc when the session is KDE or
// the file exists. Which ones apply is decided on each call.
class LinuxSystemProxy : public SystemProxy
{
public:
    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;
    QCoro::Task<bool> isSetByUs() override;
};
