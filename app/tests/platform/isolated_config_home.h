#pragma once

#include <QString>

// Every platform test process gets its own configuration folder, set before
// main() runs (GLib remembers the folder on first use): GSettings' keyfile,
// kioslaverc and autostart entries never touch another test's or the user's.
// GSettings is forced onto its keyfile backend for the same reason.
QString isolatedConfigHome();

// `gsettings get <schema> <key>` in this process's environment.
QString gsettingsGet(const QString& schema, const QString& key);
