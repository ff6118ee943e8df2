#include "web_engine_setup.h"

#include <QFileInfo>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace {

bool g_initialized = false;

// The browser's sandbox refuses to start as root. Linux shows the effective
// user as the owner of /proc/self; elsewhere the path does not exist.
bool runningAsRoot()
{
    const QFileInfo self(QStringLiteral("/proc/self"));
    return self.exists() && self.ownerId() == 0;
}

} // namespace

void initializeWebEngine()
{
    if (g_initialized)
        return;
    if (runningAsRoot() && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    g_initialized = true;
}

bool isWebEngineInitialized()
{
    return g_initialized;
}
