#pragma once

// The window while the program keeps running in the background (desktop).
namespace BackgroundWindow {

// Closing the window: hidden to the tray, or minimised to the task bar on a
// desktop without a tray, so the user can always get back to it. The first
// time it ever goes to the tray, a notification says the program is still
// running.
void closeToBackground();

// A press on the tray icon or a second launch: the window is shown,
// restored when minimised, and raised.
void bringToFront();

} // namespace BackgroundWindow
