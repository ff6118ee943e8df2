#pragma once

#include <QString>

class QQuickWindow;

// Opens one of the panel's pages signed in with the session token: in a new
// web view window, or in the default browser when this process has no web
// view. Returns the window, or null when the browser took the address or
// nothing could open it.
QQuickWindow* openPanelPage(const QString& address);
