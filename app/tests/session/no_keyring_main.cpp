#include "private_bus.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <gtest/gtest.h>

// The whole process runs on a D-Bus session of its own where nobody offers
// the Secret Service and nothing is started on demand: a desktop without a
// keyring. The bus must be in place before anything connects to one.
Q_IMPORT_QML_PLUGIN(CorvelPlugin)

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateBus bus;
    if (!bus.isRunning()) {
        std::fprintf(stderr, "no private D-Bus daemon could be started\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
