#include "main/app_main.h"

#include <QtQml/QQmlExtensionPlugin>

// The QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(CorvelPlugin)

int main(int argc, char* argv[])
{
    return appMain(argc, argv);
}
