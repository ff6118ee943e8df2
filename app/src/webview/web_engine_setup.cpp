#include "web_engine_setup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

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
    // What the browser needs before the application object exists, and no
    // more: one OpenGL context shared with every other, and OpenGL for Qt
    // Quick. The browser library itself is loaded by the first web view's
    // QML import, so a run that opens no panel page never loads it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan &&
        api != QSGRendererInterface::Metal && api != QSGRendererInterface::Direct3D11)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    g_initialized = true;
}

bool isWebEngineInitialized()
{
    return g_initialized;
}
