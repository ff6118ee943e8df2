#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class MyApp;

// The program: everything main() does, kept in the library so tests can reach it.
int appMain(int argc, char* argv[]);

// Program start once the toolkit is up: basic services, the root window and
// (desktop) the first window and the tray. When the window cannot be loaded
// the reason is logged and the process ends with status 1
// (AppExit::exitProcess).
QCoro::Task<void> startProgram(MyApp* app, QString preferencesPath);
