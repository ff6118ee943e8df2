#pragma once

#include <QString>

class QQuickWindow;

// Opens one of the panel's pages signed in with the session token: in a new
// web view window, or in the default browser when this process has no web
// view. Only http and https addresses open (the address comes from the
// network; another scheme could start any local program). Returns the
// window, or null when the browser took the address or nothing opened it.
QQuickWindow* openPanelPage(const QString& address);

// An http or https address with a host.
bool isPanelPageAddress(const QString& address);

// Signing out: the panel pages' windows close and the token their pages
// stored is forgotten (also what earlier versions kept on disk).
void forgetPanelSignIn();
