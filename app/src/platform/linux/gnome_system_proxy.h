#pragma once

#include "platform/system_proxy.h"

// GNOME and every desktop that reads "org.gnome.system.proxy" through
// GSettings (Cinnamon, MATE, Budgie, GLib's own proxy resolver, browsers).
class GnomeSystemProxy : public SystemProxy
{
public:
    // True when the proxy schemas are installed, so the settings exist.
    static bool isAvailable();

    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;

    // Synchronous forms of the two operations (the settings calls are local).
    static void apply(Kind kind, const QString& host, int port);
    static void clean();
};
