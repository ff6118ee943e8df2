/*
 * Turns launch at login on and off by writing or removing one value under the current user's Run
 * key. Both changes are synced and then checked, so a failed write reaches the caller as an
 * exception.
 */
#include "platform/windows/run_key_autostart.h"

#include <QDir>
#include <QSettings>
#include <stdexcept>

namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

void requireWritten(const QSettings& settings)
{
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("cannot change the Windows Run registry key");
}

} // namespace

bool RunKeyAutostart::isEnabled() const
{
    const QSettings run(kRunKey, QSettings::NativeFormat);
    // Only the name is looked up, so a value holding another path still counts as enabled.
    return run.contains(recordName());
}

void RunKeyAutostart::enable()
{
    // Tested before the key is opened, so an empty path leaves an existing value untouched.
    if (executablePath().isEmpty())
        throw std::runtime_error("launch at login needs the executable's path");
    QSettings run(kRunKey, QSettings::NativeFormat);
    // Quoted, so a path with spaces is one program, not a program and arguments.
    run.setValue(recordName(),
                 QLatin1Char('"') + QDir::toNativeSeparators(executablePath()) + QLatin1Char('"'));
    run.sync();
    requireWritten(run);
}

void RunKeyAutostart::disable()
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.remove(recordName());
    run.sync();
    requireWritten(run);
}
