#include "platform/tray_manager.h"
#include "webview/web_engine_setup.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

// Web view tests need the embedded browser set up before the application
// object, exactly as the program does it.
Q_IMPORT_QML_PLUGIN(CorvelPlugin)

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    initializeWebEngine();
    QApplication app(argc, argv);
    // The offscreen platform has no tray; tests see a desktop with one
    // unless they say otherwise.
    TrayManager::setAvailableForTests(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
