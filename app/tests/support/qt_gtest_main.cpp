#include "platform/tray_manager.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

// GoogleTest entry for client tests: an application object exists for the
// whole run so timers, queued signals and coroutines behave as in the app.
Q_IMPORT_QML_PLUGIN(CorvelPlugin)

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The offscreen platform has no tray; tests see a desktop with one
    // unless they say otherwise.
    TrayManager::setAvailableForTests(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
