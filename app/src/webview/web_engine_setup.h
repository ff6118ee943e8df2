#pragma once

// The embedded browser needs a little set-up before the application object
// exists; web view windows are offered only when that happened. The browser
// itself loads later, with the first web view.

// Call once, before the QApplication is created.
void initializeWebEngine();

// Whether initializeWebEngine() ran in this process.
bool isWebEngineInitialized();
