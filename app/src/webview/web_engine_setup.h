#pragma once

// The embedded browser has to be set up before the application object
// exists; web view windows are offered only when that happened.

// Call once, before the QApplication is created.
void initializeWebEngine();

// Whether initializeWebEngine() ran in this process.
bool isWebEngineInitialized();
